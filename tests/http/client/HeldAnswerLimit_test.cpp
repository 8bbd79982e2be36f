// An answer held whole (a forwarded request's, HTTPRequester's HTTPResponse forms) is held within the body-size
// setting: up to it the body arrives whole, one byte more fails the request clearly instead of growing the
// relay's memory with whatever the parent sends. The setting is read once per process: the test sets it to
// 1 MiB in a fresh run of the program.

#include <gtest/gtest.h>

#include <string>

#include "http/client/HTTPRequester.h"
#include "http/client/ParentTestSupport.h"
#include "http/client/ScriptedServer.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/HTTPText.h"
#include "support/FreshProcess.h"

using clienttest::Connection;
using clienttest::Request;
using clienttest::Response;
using clienttest::ScriptedServer;

namespace {

TEST(HeldAnswerLimit, AnAnswerPastTheBodySizeSettingFailsClearly)
{
    testpeer::InFreshProcess([] {
        clienttest::TemporaryRoot root;
        clienttest::SetNumber("KIVRelay", "HTTPServer", "BodySizeLimit", 1);
        ASSERT_EQ(BodySizeLimit(), 1048576u);
        ScriptedServer server([](const Request& request, Connection& connection) {
            const size_t size = request.target == "/at-the-limit" ? 1048576 : 1048577;
            connection.Write(Response(200, "OK", std::string(size, 'b')));
        });
        const HTTPRequester requester;
        const HTTPResponse whole =
            requester.Get(URL(HTTPText::Ref(server.URL("/at-the-limit"))), false, HTTPHeaders(), HTTPRequestOptions());
        EXPECT_EQ(whole.body.size(), 1048576u);
        try {
            requester.Get(URL(HTTPText::Ref(server.URL("/past-the-limit"))), false, HTTPHeaders(),
                          HTTPRequestOptions());
            FAIL() << "held past the limit";
        } catch (const HTTPBodySizeLimitReached& e) {
            EXPECT_EQ(HTTPText::Std(e.uwhat()),
                      "The request cannot be fulfilled because the maximum size for the HTTP body has been reached.");
        }
    });
}

}  // namespace
