/*
 * Splits a URL into its parts without copying the text. Scan walks the bytes once and leaves
 * pointers to the delimiters it recognises; a null pointer means that the part is absent. The
 * accessors cut views out of the text between two such pointers and throw when the one they need
 * is null. CompareURLInfos tests presence before it calls an accessor, so it can order two URLs
 * part by part without meeting those errors, and operator== rests on it.
 */
#include "formats/URLInfo.h"

#include "core/AsciiNumerals.h"
#include "formats/URLTextCoding.h"

URLInfo::URLInfo(const URL& url) : URLInfo(url.UTextWithFragment()) {}

URLInfo::URLInfo(const UStringRef<UTF8>& text) : m_begin(text.begin()), m_end(text.begin() + text.SizeInUnits())
{
    Scan();
}

URLInfo::URLInfo(ConstData bytes) : m_begin(bytes.begin()), m_end(bytes.end())
{
    // Checked before the scan because raw bytes come with no encoding, while the accessors hand
    // them out as UTF8 text.
    if (!IsUSAsciiData(bytes))
        throw URLInfoNonAscii();
    Scan();
}

void URLInfo::Scan()
{
    m_schemeColon = m_authorityStart = m_userInfoEnd = m_portColon = m_pathStart = m_queryMark = m_fragmentMark =
        nullptr;
    const unsigned char* bracketOpen = nullptr;
    const unsigned char* bracketClose = nullptr;
    for (const unsigned char* p = m_begin; p < m_end; ++p) {
        switch (*p) {
        case '#':
            // The first "#" ends the scan, so delimiters inside the fragment cannot move a mark.
            m_fragmentMark = p;
            return;
        case '/':
            if (m_queryMark)
                break;
            if (p != m_begin && p - 1 != m_schemeColon) {
                // A second slash right after the opening one turns it into the start of an
                // authority and leaves the path open again: "///p" has an empty authority and the
                // path "/p".
                if (!m_authorityStart && m_pathStart && p - 1 == m_pathStart) {
                    m_authorityStart = m_pathStart;
                    m_pathStart = nullptr;
                } else if (!m_authorityStart || m_pathStart) {
                    // inside a relative path, or inside the path after an authority
                } else {
                    m_pathStart = p;
                }
            } else {
                m_pathStart = p;
            }
            break;
        case ':':
            if (m_pathStart || m_queryMark)
                break;
            if (!m_authorityStart) {
                if (!m_schemeColon)
                    m_schemeColon = p;
            } else if (!bracketOpen || bracketClose) {
                // Colons between brackets belong to an IPv6 literal; in "[::1]:80" only the one
                // after "]" gets here. A later colon replaces an earlier one.
                m_portColon = p;
            }
            break;
        case '?':
            // In "mailto:a?b" only the scheme colon is set by now, so the URL is opaque and the
            // "?" stays in its scheme-specific part.
            if (!m_queryMark && !IsOpaque())
                m_queryMark = p;
            break;
        case '@':
            if (m_authorityStart && !m_pathStart && !m_queryMark) {
                m_userInfoEnd = p;
                // A colon seen so far lies inside the user info, as in "u:p@h", and does not
                // introduce a port.
                m_portColon = nullptr;
            }
            break;
        case '[':
            if (m_authorityStart && !m_pathStart && !bracketOpen)
                bracketOpen = p;
            break;
        case ']':
            if (bracketOpen)
                bracketClose = p;
            break;
        default:
            break;
        }
    }
}

// Tests the marks in the order in which they can follow an authority. The result has meaning only
// when m_authorityStart is set.
const unsigned char* URLInfo::AuthorityEnd() const
{
    if (m_pathStart)
        return m_pathStart;
    if (m_queryMark)
        return m_queryMark;
    if (m_fragmentMark)
        return m_fragmentMark;
    return m_end;
}

const unsigned char* URLInfo::PathEnd() const
{
    if (m_queryMark)
        return m_queryMark;
    if (m_fragmentMark)
        return m_fragmentMark;
    return m_end;
}

const unsigned char* URLInfo::HostBegin() const { return m_userInfoEnd ? m_userInfoEnd + 1 : m_authorityStart + 2; }

const unsigned char* URLInfo::EndOfAuthority() const
{
    if (!m_authorityStart)
        throw NoAuthorityError();
    return AuthorityEnd();
}

UStringRef<UTF8> URLInfo::Scheme() const
{
    if (!m_schemeColon)
        throw NoSchemeError();
    return URLText(m_begin, m_schemeColon);
}

URLEncodedData URLInfo::SchemeSpecificPart() const
{
    if (!m_schemeColon)
        throw NoSchemeError();
    return URLEncodedData(m_schemeColon + 1, m_fragmentMark ? m_fragmentMark : m_end);
}

URLEncodedData URLInfo::Authority() const
{
    if (!m_authorityStart)
        throw NoAuthorityError();
    return URLEncodedData(m_authorityStart + 2, AuthorityEnd());
}

URLEncodedData URLInfo::UserInfo() const
{
    if (!m_userInfoEnd)
        throw NoUserInfoError();
    if (!m_authorityStart)
        throw NoAuthorityError();
    return URLEncodedData(m_authorityStart + 2, m_userInfoEnd);
}

UStringRef<UTF8> URLInfo::UHost() const
{
    if (!m_authorityStart)
        throw NoHostError();
    // The port colon ends the host even when no digits follow it: "h:" has the host "h".
    return URLText(HostBegin(), m_portColon ? m_portColon : AuthorityEnd());
}

UStringRef<UTF8> URLInfo::UnbracketedHost() const
{
    const UStringRef<UTF8> host = UHost();
    if (HasBracketedHost())
        return URLText(host.begin() + 1, host.begin() + host.SizeInUnits() - 1);
    return host;
}

// Something must follow the colon, so for "h:" Port() throws NoPortError, not InvalidPortNumber.
bool URLInfo::HasPort() const { return m_portColon && AuthorityEnd() - m_portColon > 1; }

bool URLInfo::HasBracketedHost() const
{
    if (!m_authorityStart)
        return false;
    const UStringRef<UTF8> host = UHost();
    const unsigned n = host.SizeInUnits();
    // The length test has to come first: for an empty host n - 1 would wrap around and the reads
    // would leave the text.
    return n >= 2 && host.begin()[0] == '[' && host.begin()[n - 1] == ']';
}

uint32_t URLInfo::Port() const
{
    if (!HasPort())
        throw NoPortError();
    uint32_t port = 0;
    if (TryReadAsciiDecimalNumeral(ConstData(m_portColon + 1, AuthorityEnd()), port) != 0)
        throw InvalidPortNumber();
    return port;
}

// A path without a leading slash has no mark of its own; it is what lies between the scheme colon,
// or the start of the text, and PathEnd(). "a/b?q" has the path "a/b", while "?q" and "http:" have
// none.
bool URLInfo::HasRelativePath() const
{
    if (m_authorityStart || m_pathStart)
        return false;
    const unsigned char* start = m_schemeColon ? m_schemeColon + 1 : m_begin;
    return PathEnd() > start;
}

URLPath URLInfo::Path() const
{
    if (!HasPath())
        throw NoPathError();
    const unsigned char* start = m_pathStart ? m_pathStart : (m_schemeColon ? m_schemeColon + 1 : m_begin);
    return URLPath(start, PathEnd());
}

URLEncodedData URLInfo::Query() const
{
    if (!m_queryMark)
        throw NoQueryError();
    return URLEncodedData(m_queryMark + 1, m_fragmentMark ? m_fragmentMark : m_end);
}

URLEncodedData URLInfo::Fragment() const
{
    if (!m_fragmentMark)
        throw NoFragmentError();
    return URLEncodedData(m_fragmentMark + 1, m_end);
}

UStringRef<UTF8> URLInfo::UTextWithoutFragment() const { return URLText(m_begin, m_fragmentMark ? m_fragmentMark : m_end); }

bool operator==(const URLInfo& a, const URLInfo& b) { return CompareURLInfos(a, b) == 0; }

namespace {

int32_t Sign(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// An absent part sorts before a present one.
int32_t ComparePresence(bool a, bool b) { return a == b ? 0 : (a ? 1 : -1); }

int32_t CompareEncoded(const URLEncodedData& a, const URLEncodedData& b) { return CompareURLEncodedData(a, b); }

// 0 exactly when the paths are equal as URLPath.
int32_t ComparePaths(const URLPath& a, const URLPath& b)
{
    if (a.UText() == b.UText())
        return 0;
    // The component walk leaves out the leading slash, so without this test "/a" and "a" would
    // come out equal.
    if (const int32_t c = ComparePresence(a.IsAbsolute(), b.IsAbsolute()))
        return c;
    URLPathLoop p(a, URLPathLoop::AtStart);
    URLPathLoop q(b, URLPathLoop::AtStart);
    while (!p.finished && !q.finished) {
        if (const int32_t c = CompareEncoded(p.current.Name(), q.current.Name()))
            return c;
        if (const int32_t c = Sign(Compare(p.current.Parameters(), q.current.Parameters())))
            return c;
        ++p;
        ++q;
    }
    // The path with components left over is the greater: "a" sorts before "a/", which has an empty
    // second component.
    return ComparePresence(!p.finished, !q.finished);
}

}  // namespace

int32_t CompareURLInfos(const URLInfo& a, const URLInfo& b)
{
    if (const int32_t c = ComparePresence(a.HasScheme(), b.HasScheme()))
        return c;
    if (a.HasScheme())
        if (const int32_t c = Sign(Compare(URLBytes(a.Scheme()), URLBytes(b.Scheme()))))
            return c;
    if (const int32_t c = ComparePresence(a.IsOpaque(), b.IsOpaque()))
        return c;
    if (a.IsOpaque())
        return CompareEncoded(a.SchemeSpecificPart(), b.SchemeSpecificPart());
    if (const int32_t c = ComparePresence(a.HasAuthority(), b.HasAuthority()))
        return c;
    // The authority is compared as a whole, user info and port included, so "h" and "h:80" differ.
    if (a.HasAuthority())
        if (const int32_t c = CompareEncoded(a.Authority(), b.Authority()))
            return c;
    if (const int32_t c = ComparePresence(a.HasPath(), b.HasPath()))
        return c;
    if (a.HasPath())
        if (const int32_t c = ComparePaths(a.Path(), b.Path()))
            return c;
    if (const int32_t c = ComparePresence(a.HasQuery(), b.HasQuery()))
        return c;
    if (a.HasQuery())
        if (const int32_t c = CompareEncoded(a.Query(), b.Query()))
            return c;
    if (const int32_t c = ComparePresence(a.HasFragment(), b.HasFragment()))
        return c;
    if (a.HasFragment())
        return CompareEncoded(a.Fragment(), b.Fragment());
    return 0;
}
