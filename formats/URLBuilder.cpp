#include "formats/URLBuilder.h"

#include "core/Ascii.h"
#include "core/AsciiNumerals.h"
#include "formats/URLDotSegments.h"
#include "formats/URLEncoder.h"
#include "formats/URLTextCoding.h"
#include "text/PercentCoding.h"
#include "text/MakeUString.h"

namespace {

const unsigned char* Find(const unsigned char* p, const unsigned char* end, unsigned char c)
{
    while (p < end && *p != c)
        ++p;
    return p;
}

UStringRef<UTF8> CString(const char* text)
{
    const auto* b = reinterpret_cast<const unsigned char*>(text ? text : "");
    return UStringRef<UTF8>(b, b + std::char_traits<char>::length(reinterpret_cast<const char*>(b)));
}

bool Contains(const UStringRef<UTF8>& text, unsigned char c)
{
    return Find(text.begin(), text.begin() + text.SizeInUnits(), c) != text.begin() + text.SizeInUnits();
}

// What may stand between the brackets of an IP literal: IPv6 addresses, IPvFuture and zone identifiers.
const ByteSet& IPLiteralBytes()
{
    static const ByteSet set = [] {
        ByteSet s = URLEncoder::Unreserved() | URLEncoder::SubDelims();
        s.Add(':');
        s.Add('%');
        return s;
    }();
    return set;
}

bool IsValidHost(const UStringRef<UTF8>& host)
{
    const unsigned n = host.SizeInUnits();
    const unsigned char* b = host.begin();
    if (n != 0 && b[0] == '[') {
        if (n < 3 || b[n - 1] != ']')
            return false;
        return IPLiteralBytes().ContainsAll(ConstData(b + 1, b + n - 1));
    }
    return URLEncoder::Regname().ContainsAll(ConstData(b, b + n));
}

bool StartsWithTwoSlashes(const UStringRef<UTF8>& text)
{
    return text.SizeInUnits() >= 2 && text.begin()[0] == '/' && text.begin()[1] == '/';
}

// Bytes that a path given as text may not carry unescaped: they would end the path ("?", "#") or the
// request line (control bytes, the space). Everything else, escapes and non-ASCII bytes included, is kept.
const ByteSet& PathBytes()
{
    static const ByteSet set = [] {
        ByteSet s;
        s.AddAll();
        for (unsigned b = 0; b <= 0x20; ++b)
            s.Remove(static_cast<unsigned char>(b));
        s.Remove(0x7F);
        s.Remove('?');
        s.Remove('#');
        return s;
    }();
    return set;
}

}  // namespace

URLBuilder::URLBuilder(const URL& url) { Init(URLInfo(url)); }

URLBuilder::URLBuilder(const URLInfo& info) { Init(info); }

URLBuilder& URLBuilder::Init(const URLInfo& info)
{
    Reset();
    if (info.HasScheme())
        m_scheme = CopiedUString<UTF8>(info.Scheme());
    if (info.IsOpaque()) {
        m_opaquePart = CopiedUString<UTF8>(info.SchemeSpecificPart().UText());
    } else {
        if (info.HasUserInfo())
            m_userInfo = CopiedUString<UTF8>(info.UserInfo().UText());
        if (info.HasAuthority())
            StoreHost(info.UHost());
        if (info.HasPort())
            m_port = info.Port();
        if (info.HasPath())
            m_path = CopiedUString<UTF8>(info.Path().UText());
        if (info.HasQuery())
            m_query = CopiedUString<UTF8>(info.Query().UText());
    }
    if (info.HasFragment())
        m_fragment = CopiedUString<UTF8>(info.Fragment().UText());
    return *this;
}

URLBuilder& URLBuilder::Reset()
{
    m_scheme.Reset();
    m_opaquePart.Reset();
    m_userInfo.Reset();
    m_host.Reset();
    m_port.Reset();
    m_path.Reset();
    m_query.Reset();
    m_fragment.Reset();
    return *this;
}

URLBuilder& URLBuilder::Scheme(const UStringRef<UTF8>& scheme)
{
    m_scheme = CopiedUString<UTF8>(scheme);
    return *this;
}

URLBuilder& URLBuilder::Scheme(const char* scheme) { return Scheme(CString(scheme)); }

URLBuilder& URLBuilder::RemoveScheme()
{
    m_scheme.Reset();
    return *this;
}

URLBuilder& URLBuilder::OpaquePart(URLEncodedData part)
{
    m_opaquePart = CopiedUString<UTF8>(part.UText());
    return *this;
}

URLBuilder& URLBuilder::RemoveOpaquePart()
{
    m_opaquePart.Reset();
    return *this;
}

URLBuilder& URLBuilder::Authority(URLEncodedData authority)
{
    RemoveAuthority();
    const unsigned char* begin = authority.begin;
    const unsigned char* end = authority.begin + authority.Length();
    const unsigned char* at = Find(begin, end, '@');
    const unsigned char* hostStart = at != end ? at + 1 : begin;
    const unsigned char* searchFrom = hostStart;
    if (end - hostStart >= 2 && *hostStart == '[') {
        const unsigned char* close = Find(hostStart + 1, end, ']');
        searchFrom = close != end ? close + 1 : hostStart + 1;
    }
    const unsigned char* colon = Find(searchFrom, end, ':');
    if (at != end) {
        if (!IsUSAsciiData(ConstData(begin, at)))
            throw URLEncodedDataNonAscii();
        m_userInfo = CopiedUString<UTF8>(URLText(begin, at));
    }
    StoreHost(URLText(hostStart, colon));
    if (colon != end) {
        uint32_t port = 0;
        if (TryReadAsciiDecimalNumeral(ConstData(colon + 1, end), port) == 0)
            m_port = port;
    }
    return *this;
}

URLBuilder& URLBuilder::RemoveAuthority()
{
    m_userInfo.Reset();
    m_host.Reset();
    m_port.Reset();
    return *this;
}

URLBuilder& URLBuilder::UserInfo(const UStringRef<UTF8>& text)
{
    m_userInfo = CopiedUString<UTF8>(PercentEncodeUTF8(text, URLEncoder::UserInfo()).Ref());
    return *this;
}

URLBuilder& URLBuilder::UserInfo(URLEncodedData encoded)
{
    m_userInfo = CopiedUString<UTF8>(encoded.UText());
    return *this;
}

URLBuilder& URLBuilder::RemoveUserInfo()
{
    m_userInfo.Reset();
    return *this;
}

void URLBuilder::StoreHost(const UStringRef<UTF8>& host)
{
    if (Contains(host, ':') && !(host.SizeInUnits() != 0 && host.begin()[0] == '[')) {
        CopiedUString<UTF8> bracketed(U8("["));
        bracketed += host;
        bracketed += U8("]");
        m_host = bracketed;
    } else {
        m_host = CopiedUString<UTF8>(host);
    }
}

URLBuilder& URLBuilder::Host(const UStringRef<UTF8>& host)
{
    NullOr<CopiedUString<UTF8>> previous = m_host;
    StoreHost(host);
    if (!IsValidHost(m_host->Ref())) {
        m_host = previous;
        throw URLInvalidHost();
    }
    return *this;
}

URLBuilder& URLBuilder::Host(const char* host) { return Host(CString(host)); }

URLBuilder& URLBuilder::RemoveHost()
{
    m_host.Reset();
    return *this;
}

URLBuilder& URLBuilder::Port(uint32_t port)
{
    m_port = port;
    return *this;
}

URLBuilder& URLBuilder::RemovePort()
{
    m_port.Reset();
    return *this;
}

URLPathBuilder URLBuilder::Path()
{
    if (m_path)
        return URLPathBuilder(*this, URLPath(m_path->Ref()));
    return URLPathBuilder(*this);
}

URLBuilder& URLBuilder::Path(const UStringRef<UTF8>& encodedPath)
{
    if (PathBytes().ContainsAll(URLBytes(encodedPath)))
        m_path = CopiedUString<UTF8>(encodedPath);
    else
        m_path = CopiedUString<UTF8>(PercentEncodeUTF8(encodedPath, PathBytes()).Ref());
    return *this;
}

URLBuilder& URLBuilder::Path(const char* encodedPath)
{
    const UStringRef<UTF8> text = CString(encodedPath);
    if (!IsUSAsciiData(URLBytes(text)))
        throw URLPathNonAscii();
    return Path(text);
}

URLBuilder& URLBuilder::RemovePath()
{
    m_path.Reset();
    return *this;
}

URLQueryBuilder URLBuilder::Query()
{
    if (m_query)
        return URLQueryBuilder(*this, URLEncodedData(m_query->Ref()));
    return URLQueryBuilder(*this);
}

URLBuilder& URLBuilder::Query(const UStringRef<UTF8>& text)
{
    m_query = CopiedUString<UTF8>(PercentEncodeUTF8(text, URLEncoder::Query()).Ref());
    return *this;
}

URLBuilder& URLBuilder::Query(URLEncodedData encoded)
{
    m_query = CopiedUString<UTF8>(encoded.UText());
    return *this;
}

URLBuilder& URLBuilder::RemoveQuery()
{
    m_query.Reset();
    return *this;
}

URLBuilder& URLBuilder::Fragment(const UStringRef<UTF8>& text)
{
    m_fragment = CopiedUString<UTF8>(PercentEncodeUTF8(text, URLEncoder::Fragment()).Ref());
    return *this;
}

URLBuilder& URLBuilder::Fragment(URLEncodedData encoded)
{
    m_fragment = CopiedUString<UTF8>(encoded.UText());
    return *this;
}

URLBuilder& URLBuilder::RemoveFragment()
{
    m_fragment.Reset();
    return *this;
}

AutoUString<UTF8> URLBuilder::EncodeColonInFirstComponent(URLPath path)
{
    const UStringRef<UTF8> text = path.UText();
    const AutoUString<UTF8> first = FirstURLPathComponent(text);
    if (!Contains(first.Ref(), ':'))
        return MakeUString(text);
    AutoUString<UTF8> result = PercentEncodeUTF8(first.Ref(), URLEncoder::SegmentNc());
    result += URLText(text.begin() + first.SizeInUnits(), text.begin() + text.SizeInUnits());
    return result;
}

URL URLBuilder::Finish() const
{
    CopiedUString<UTF8> text;
    if (m_scheme) {
        text += m_scheme->Ref();
        text += U8(":");
    }
    if (m_opaquePart) {
        text += m_opaquePart->Ref();
    } else {
        if (m_host) {
            text += U8("//");
            if (m_userInfo) {
                text += m_userInfo->Ref();
                text += U8("@");
            }
            text += m_host->Ref();
            if (m_port) {
                text += U8(":");
                const auto digits = MakeAsciiDecimalNumeral(*m_port);
                text += UStringRef<UTF8>(digits.Start(), digits.Start() + digits.Length());
            }
        }
        if (m_path) {
            const URLPath path(m_path->Ref());
            if (m_host) {
                CopiedUString<UTF8> absolute(U8("/"));
                absolute += path.RelativePart();
                text += RemoveDotSegments(URLPath(absolute.Ref())).UText();
            } else if (!m_scheme && !path.IsAbsolute()) {
                text += EncodeColonInFirstComponent(path).Ref();
            } else if (StartsWithTwoSlashes(path.UText())) {
                // Without an authority a leading "//" would be read as one: the path would name the host.
                // Escaping the second "/" keeps every other byte of the path as given.
                text += U8("/%2f");
                text += URLText(path.UText().begin() + 2, path.UText().begin() + path.UText().SizeInUnits());
            } else {
                text += path.UText();
            }
        }
        if (m_query && !m_query->Ref().IsEmpty()) {
            text += U8("?");
            text += m_query->Ref();
        }
    }
    if (m_fragment) {
        text += U8("#");
        text += m_fragment->Ref();
    }
    return URL(text.Ref());
}
