#pragma once
// URLInfo: the URL parser. One pass over the text records where each part begins and ends; the parts are
// handed out as views into the text, which must outlive the URLInfo. Asking for an absent part throws
// that part's error (formats/URLInfoErrors.h).

#include <cstdint>

#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "formats/URL.h"
#include "formats/URLEncodedData.h"
#include "formats/URLInfoErrors.h"
#include "formats/URLPath.h"
#include "text/UStringRef.h"

class URLInfoNonAscii : public DebuggableException {};

class URLInfo {
public:
    explicit URLInfo(const URL& url);
    explicit URLInfo(const UStringRef<UTF8>& text);
    explicit URLInfo(ConstData bytes);  // throws URLInfoNonAscii for a byte above 0x7F

    UStringRef<UTF8> Scheme() const;
    URLEncodedData SchemeSpecificPart() const;
    URLEncodedData Authority() const;
    URLEncodedData UserInfo() const;
    UStringRef<UTF8> UHost() const;            // an IPv6 literal with its brackets
    UStringRef<UTF8> UnbracketedHost() const;
    uint32_t Port() const;
    URLPath Path() const;
    URLEncodedData Query() const;
    URLEncodedData Fragment() const;
    UStringRef<UTF8> UTextWithoutFragment() const;
    UStringRef<UTF8> UText() const { return UStringRef<UTF8>(m_begin, m_end); }
    const unsigned char* EndOfAuthority() const;

    bool HasScheme() const { return m_schemeColon != nullptr; }
    bool HasAuthority() const { return m_authorityStart != nullptr; }
    bool HasUserInfo() const { return m_userInfoEnd != nullptr; }
    bool HasQuery() const { return m_queryMark != nullptr; }
    bool HasFragment() const { return m_fragmentMark != nullptr; }
    bool IsOpaque() const { return m_schemeColon && !m_authorityStart && !m_pathStart; }
    bool HasRelativePath() const;
    bool HasPath() const { return m_pathStart || HasRelativePath(); }
    bool HasPort() const;
    bool HasBracketedHost() const;

private:
    void Scan();
    const unsigned char* AuthorityEnd() const;
    const unsigned char* PathEnd() const;
    const unsigned char* HostBegin() const;

    const unsigned char* m_begin;
    const unsigned char* m_end;
    const unsigned char* m_schemeColon = nullptr;
    const unsigned char* m_authorityStart = nullptr;  // the first "/" of "//"
    const unsigned char* m_userInfoEnd = nullptr;     // the "@"
    const unsigned char* m_portColon = nullptr;
    const unsigned char* m_pathStart = nullptr;       // the "/" of an absolute path
    const unsigned char* m_queryMark = nullptr;
    const unsigned char* m_fragmentMark = nullptr;
};

bool operator==(const URLInfo& a, const URLInfo& b);
inline bool operator!=(const URLInfo& a, const URLInfo& b) { return !(a == b); }
// Three-way comparison consistent with operator==: 0 exactly when the two are equal.
int32_t CompareURLInfos(const URLInfo& a, const URLInfo& b);
