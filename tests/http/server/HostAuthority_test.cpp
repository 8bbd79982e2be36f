// The https redirect builds its Location only from a checked authority, whoever made the request's headers.

#include <gtest/gtest.h>

#include <string>

#include "formats/URLInfoErrors.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "http/server/HostAuthority.h"

namespace {

// Checks that a redirect to https is built only from a Host that is a plain host with an optional
// port. RedirectFor sends one Host value, or no header at all for null, through
// RedirectToHttpsResponse, and the tests look at the exception or the Location. The last test asks
// IsHostAuthority directly about single forms.
HTTPResponse RedirectFor(const char* host)
{
    HTTPHeaders request;
    if (host) request.Add(U8("Host"), HTTPText::Ref(host));
    return RedirectToHttpsResponse(URL(U8("/x?a=1")), request);
}

TEST(HostAuthorityTest, RedirectRefusesWhatIsNotHostAndPort)
{
    for (const char* host : {"evil.example\"><b>x", "good.example@evil.example", "u:p@relay:52311", "relay/x",
                             "relay x", "[::1]x", "", static_cast<const char*>(nullptr)})
        EXPECT_THROW(RedirectFor(host), InvalidHostAuthority) << (host ? host : "(none)");
    // Refused as a request error: the server answers it 400.
    try {
        // Caught through the base class HTTPRequestError, since the status to answer with is read
        // from there.
        RedirectFor("a<b");
        ADD_FAILURE() << "no exception";
    } catch (const HTTPRequestError& error) {
        EXPECT_EQ(error.Status(), 400u);
    }
    EXPECT_EQ(HTTPText::Std(RedirectFor("[2001:db8::1]:52311").headers.ValueOrEmpty(U8("Location"))),
              "https://[2001:db8::1]:52311/x?a=1");
    EXPECT_EQ(HTTPText::Std(RedirectFor("relay.").headers.ValueOrEmpty(U8("Location"))), "https://relay./x?a=1");
}

TEST(HostAuthorityTest, HostNamesAddressesAndPorts)
{
    // Port 0 and port 65535 are the two ends of the accepted range.
    for (const char* text : {"relay", "Relay-1.example.", "a_b~c", "10.0.0.1:52311", "[::1]", "[::ffff:10.0.0.1]:1",
                             "h:65535", "h:0"})
        EXPECT_TRUE(IsHostAuthority(HTTPText::Ref(text))) << text;
    // A colon needs digits after it, and 65536 is one too many. Brackets take only an IPv6
    // address, without a zone.
    for (const char* text : {"", ":80", "h:", "h:65536", "h:0x1", "h: 1", "[::1]:", "[]", "[1.2.3.4]", "[::1%eth0]",
                             "h..\x80", "%41", "a@b", "a!b", "a$b", "a&b", "a*b", "a+b", "a=b"})
        EXPECT_FALSE(IsHostAuthority(HTTPText::Ref(text))) << text;
}

}  // namespace
