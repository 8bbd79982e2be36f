#pragma once
// URLPath: a view of a URL's encoded path; CopiedURLPath owns one. URLPathLoop walks the "/"-separated
// components of a path's relative part (the path without its leading "/") forwards or backwards; each is a
// URLPathComponent: a name up to the first ";" or "?", compared with escapes decoded, and parameters from
// that byte on, compared as bytes.

#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "formats/URL.h"
#include "formats/URLEncodedData.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class NoSuchURLPathComponent : public DebuggableException {};

class URLPath {
public:
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;

    URLPath() = default;
    URLPath(const unsigned char* b, const unsigned char* e) : begin(b), end(e) {}
    explicit URLPath(const UStringRef<UTF8>& text) : begin(text.begin()), end(text.end()) {}

    unsigned Length() const { return end > begin ? static_cast<unsigned>(end - begin) : 0u; }
    UStringRef<UTF8> UText() const { return UStringRef<UTF8>(begin, begin + Length()); }
    bool IsAbsolute() const { return Length() != 0 && *begin == '/'; }
    UStringRef<UTF8> RelativePart() const;
    ::URL URL() const { return ::URL(UText()); }
};

bool operator==(const URLPath& a, const URLPath& b);
inline bool operator!=(const URLPath& a, const URLPath& b) { return !(a == b); }

class CopiedURLPath {
public:
    CopiedURLPath() = default;
    explicit CopiedURLPath(const UStringRef<UTF8>& text) : m_text(text) {}
    explicit CopiedURLPath(const URLPath& path) : m_text(path.UText()) {}

    operator URLPath() const { return URLPath(m_text.Ref()); }  // NOLINT: a view of the owned text
    UStringRef<UTF8> UText() const { return m_text.Ref(); }
    ::URL URL() const { return ::URL(m_text.Ref()); }

private:
    CopiedUString<UTF8> m_text;
};

class URLPathComponent {
public:
    const unsigned char* nameBegin = nullptr;
    const unsigned char* nameEnd = nullptr;
    const unsigned char* parametersBegin = nullptr;
    const unsigned char* parametersEnd = nullptr;

    URLPathComponent() = default;
    explicit URLPathComponent(ConstData bytes) { Scan(bytes); }
    explicit URLPathComponent(const UStringRef<UTF8>& text) { Scan(ConstData(text.begin(), text.end())); }
    URLPathComponent(const unsigned char* b, const unsigned char* e) { Scan(ConstData(b, e)); }

    void Scan(ConstData bytes);

    URLEncodedData Name() const { return URLEncodedData(nameBegin, nameEnd); }
    // Beginning with their ";" or "?"; empty when there are none.
    ConstData Parameters() const { return ConstData(parametersBegin, parametersEnd); }
    // The whole component, name and parameters.
    UStringRef<UTF8> UText() const { return UStringRef<UTF8>(nameBegin, parametersEnd); }

    static const URLPathComponent dot;
    static const URLPathComponent dotDot;
};

bool operator==(const URLPathComponent& a, const URLPathComponent& b);
inline bool operator!=(const URLPathComponent& a, const URLPathComponent& b) { return !(a == b); }

class URLPathLoop {
public:
    enum AtStartTag { AtStart };
    enum AtEndTag { AtEnd };

    URLPathLoop(const URLPath& path, AtStartTag);
    URLPathLoop(const URLPath& path, AtEndTag);

    URLPathLoop& operator++();
    URLPathLoop& operator--();

    const unsigned char* begin;  // the path's relative part
    const unsigned char* end;
    URLPathComponent current;
    bool finished = false;
};

bool operator==(const URLPathLoop& a, const URLPathLoop& b);

URLPathComponent FirstComponent(const URLPath& path);
URLPathComponent LastComponent(const URLPath& path);
bool HasPathComponent(unsigned n, const URLPath& path);
URLPathComponent PathComponent(unsigned n, const URLPath& path);
