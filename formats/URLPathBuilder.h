#pragma once
// URLPathBuilder: appends percent-encoded components to a path. Bound to a URLBuilder, End() stores the
// path into it; standalone, Result() gives the path.

#include "core/ConstData.h"
#include "formats/URLPath.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class URLBuilder;

class URLPathBuilder {
public:
    URLPathBuilder() = default;
    explicit URLPathBuilder(URLPath path) : m_text(path.UText()) {}
    explicit URLPathBuilder(URLBuilder& owner) : m_owner(&owner) {}
    URLPathBuilder(URLBuilder& owner, URLPath path) : m_text(path.UText()), m_owner(&owner) {}

    URLPathBuilder& Reset();
    URLPathBuilder& Absolute();  // a leading "/" unless there is one
    URLPathBuilder& Relative();  // without one leading "/"

    // A "/" when the path is not empty and does not end with one, then the name encoded with PChar.
    URLPathBuilder& Add(const UStringRef<UTF8>& name);
    URLPathBuilder& Add(const UStringRef<UTF8>& name, const UStringRef<UTF8>& parameters);
    URLPathBuilder& Add(ConstData name);   // throws URLPathBuilderaNonAscii for a byte above 0x7F
    URLPathBuilder& Add(const char* name);  // the same
    // An encoded path, not encoded again: whole when nothing was added yet, else its relative part.
    URLPathBuilder& Add(URLPath path);

    URLPath Result() const { return URLPath(m_text.Ref()); }
    // Stores the path into the owning builder; only a bound path builder may end.
    URLBuilder& End();

private:
    void StartPathComponent();

    CopiedUString<UTF8> m_text;
    URLBuilder* m_owner = nullptr;
};
