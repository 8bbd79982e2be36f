#include <gtest/gtest.h>

#include "http/client/AuthenticationHandler.h"
#include "http/server/HTTPText.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }

AuthenticationHandler WithProxyCredentials()
{
    return AuthenticationHandler(U8("relay"), U8("s3cret"), U8(""), U8(""), U8(""), U8(""), 0, false, false,
                                 ResolveHostAddressesOrderingMode{});
}

TEST(AuthenticationHandler, BasicWithRealmForAProxy)
{
    AuthenticationHandler handler = WithProxyCredentials();
    EXPECT_EQ(Str(handler.Method()), "None");
    CopiedUString<UTF8> value, realm;
    EXPECT_TRUE(handler.GetAuthorization(U8("NTLM\r\nbAsIc realm=\"KIV Proxy\", charset=UTF-8\r\n"), value, realm,
                                         true, 407));
    EXPECT_EQ(Str(value.Ref()), "Basic cmVsYXk6czNjcmV0");
    EXPECT_EQ(Str(realm.Ref()), "\"KIV Proxy\"");
    EXPECT_EQ(Str(handler.Method()), "basic");
    // A 401 takes the server's credentials, which are empty here.
    EXPECT_FALSE(handler.GetAuthorization(U8("Basic realm=x"), value, realm, true, 401));
}

TEST(AuthenticationHandler, UnsupportedOrRefusedSchemes)
{
    AuthenticationHandler handler = WithProxyCredentials();
    CopiedUString<UTF8> value, realm;
    EXPECT_FALSE(handler.GetAuthorization(U8("NTLM\r\nNegotiate\r\n"), value, realm, true, 407));
    EXPECT_EQ(Str(handler.Method()), "Not supported");
    EXPECT_FALSE(handler.BasicOffered());
    EXPECT_FALSE(handler.GetAuthorization(U8("Basic realm=x"), value, realm, false, 407));
    EXPECT_TRUE(handler.BasicOffered());
    EXPECT_TRUE(value.Ref().IsEmpty());
}

TEST(AuthenticationHandler, SetReplacesAllOnAnyChange)
{
    AuthenticationHandler handler = WithProxyCredentials();
    handler.Set(U8("relay"), U8("s3cret"), U8(""), U8(""), U8("server"), U8(""), 0, false, false,
                ResolveHostAddressesOrderingMode{});
    CopiedUString<UTF8> value, realm;
    EXPECT_FALSE(handler.GetAuthorization(U8("Basic"), value, realm, true, 401));
    handler.Set(U8("relay"), U8("s3cret"), U8(""), U8("admin"), U8("server"), U8(""), 0, false, false,
                ResolveHostAddressesOrderingMode{});
    EXPECT_TRUE(handler.GetAuthorization(U8("Basic"), value, realm, true, 401));
    EXPECT_EQ(Str(value.Ref()), "Basic YWRtaW46c2VydmVy");
    EXPECT_TRUE(realm.Ref().IsEmpty());
}

}  // namespace
