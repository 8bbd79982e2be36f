#pragma once
// URLBuilder: assembles URL text from separately held parts; Finish() produces the URL and leaves the
// builder as it was. Text given for the user information, query and fragment is percent-encoded; the
// URLEncodedData forms are taken as already encoded. After a host the path is made absolute and freed of
// "." and ".." segments; without a host a path beginning with "//" is written "/%2f..." so that it cannot be
// read as an authority.

#include <cstdint>

#include "core/NullOr.h"
#include "formats/URL.h"
#include "formats/URLBuilderErrors.h"
#include "formats/URLEncodedData.h"
#include "formats/URLInfo.h"
#include "formats/URLPath.h"
#include "formats/URLPathBuilder.h"
#include "formats/URLQueryBuilder.h"
#include "text/AutoUString.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class URLBuilder {
public:
    URLBuilder() = default;
    explicit URLBuilder(const URL& url);
    explicit URLBuilder(const URLInfo& info);

    URLBuilder& Init(const URLInfo& info);
    URLBuilder& Reset();

    URLBuilder& Scheme(const UStringRef<UTF8>& scheme);
    URLBuilder& Scheme(const char* scheme);
    URLBuilder& RemoveScheme();

    URLBuilder& OpaquePart(URLEncodedData part);
    URLBuilder& RemoveOpaquePart();

    // User information, host and port from encoded authority text.
    URLBuilder& Authority(URLEncodedData authority);
    URLBuilder& RemoveAuthority();

    URLBuilder& UserInfo(const UStringRef<UTF8>& text);
    URLBuilder& UserInfo(URLEncodedData encoded);
    URLBuilder& RemoveUserInfo();

    // A registered name or a bracketed IP literal; a host with ":" that does not begin with "[" is
    // bracketed. Other text throws URLInvalidHost.
    URLBuilder& Host(const UStringRef<UTF8>& host);
    URLBuilder& Host(const char* host);
    URLBuilder& RemoveHost();

    URLBuilder& Port(uint32_t port);
    URLBuilder& RemovePort();

    URLPathBuilder Path();
    // An encoded path, kept as given except that "?", "#", the space and control bytes are escaped, so the
    // text cannot reach into the query or fragment.
    URLBuilder& Path(const UStringRef<UTF8>& encodedPath);
    URLBuilder& Path(const char* encodedPath);  // throws URLPathNonAscii for a byte above 0x7F
    URLBuilder& RemovePath();

    URLQueryBuilder Query();
    URLBuilder& Query(const UStringRef<UTF8>& text);
    URLBuilder& Query(URLEncodedData encoded);
    URLBuilder& RemoveQuery();

    URLBuilder& Fragment(const UStringRef<UTF8>& text);
    URLBuilder& Fragment(URLEncodedData encoded);
    URLBuilder& RemoveFragment();

    URL Finish() const;

    static AutoUString<UTF8> EncodeColonInFirstComponent(URLPath path);

private:
    void StoreHost(const UStringRef<UTF8>& host);

    NullOr<CopiedUString<UTF8>> m_scheme;
    NullOr<CopiedUString<UTF8>> m_opaquePart;
    NullOr<CopiedUString<UTF8>> m_userInfo;
    NullOr<CopiedUString<UTF8>> m_host;
    NullOr<uint32_t> m_port;
    NullOr<CopiedUString<UTF8>> m_path;
    NullOr<CopiedUString<UTF8>> m_query;
    NullOr<CopiedUString<UTF8>> m_fragment;
};
