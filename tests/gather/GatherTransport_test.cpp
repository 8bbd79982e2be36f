// The gather's fetches against a stub parent on a loopback port: what fails how, the base form, the "Time"
// parameter; and the directory request's header lines and answer fields.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "GatherTestSupport.h"
#include "gather/DirectoryHeaderHandler.h"
#include "gather/GatherTransport.h"
#include "http/client/CurlWrappers.h"
#include "registration/StubParent.h"

using namespace gathertest;

namespace {

// Fails every request: with a transfer error, or with something else.
class FailingRequester : public HTTPRequester {
public:
    bool curlError = true;

protected:
    void RequestImpl(const HTTPMethod&, const URL&, HTTPResponseReceiver&, DataReader&, uint64_t, const HTTPHeaders&,
                     NullOrConstRef<Interruptor>, bool, bool, const HTTPRequestOptions&) const override
    {
        if (curlError) throw curl::Error(CURLE_OPERATION_TIMEDOUT, "");
        throw std::runtime_error("not a transfer error");
    }
};

class GatherTransportTest : public GatherTest {
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
        parent = std::make_unique<stubparent::StubParent>([](const stubparent::Message& request) {
            if (request.Target().find("missing") != std::string::npos) return stubparent::Response(404, "Not Found", "");
            return stubparent::Response(200, "OK", "body of " + request.Target());
        });
        target = FileLocation(Ref(Root() + "/fetched"));
    }

    std::unique_ptr<stubparent::StubParent> parent;
    FileLocation target;
    UnixPlatform::Event stop;
    HTTPRequestOptions options;
    HTTPRequester plain;
};

}  // namespace

TEST_F(GatherTransportTest, FailuresByKind)
{
    const URL url(Ref(parent->URL("/missing/file")));
    try {
        GetURL(url, target, U8(""), stop, plain, options);
        FAIL() << "a 404 fetched";
    } catch (const GatherURLFailure& failure) {
        EXPECT_EQ(failure.curlCode, 22);
        EXPECT_EQ(std::string(failure.what()), "GetURL failure on " + parent->URL("/missing/file") +
                                                   ": http failure code 404");
    }
    EXPECT_FALSE(Exists(Root() + "/fetched")) << "nothing written for an error answer";

    FailingRequester failing;
    try {
        GetURL(url, target, U8(""), stop, failing, options);
        FAIL();
    } catch (const GatherURLFailure& failure) {
        EXPECT_EQ(failure.curlCode, 28);
        EXPECT_EQ(std::string(failure.what()).find("GetURL failure on " + parent->URL("/missing/file") + ": "), 0u);
    }
    failing.curlError = false;
    try {
        GetURL(url, target, U8(""), stop, failing, options);
        FAIL();
    } catch (const GatherURLFailure& failure) {
        EXPECT_EQ(failure.curlCode, 2);
        EXPECT_NE(std::string(failure.what()).find("not a transfer error"), std::string::npos);
    }
    // While the relay stops, every failure is a cancel; a success stays a success.
    stop.SetEvent();
    EXPECT_THROW(GetURL(url, target, U8(""), stop, failing, options), GatherCancelled);
    failing.curlError = true;
    EXPECT_THROW(GetURL(url, target, U8(""), stop, failing, options), GatherCancelled);
    EXPECT_THROW(GetURL(url, target, U8(""), stop, plain, options), GatherCancelled);
    GetURL(URL(Ref(parent->URL("/there"))), target, U8(""), stop, plain, options);
    EXPECT_EQ(ReadFile(Root() + "/fetched"), "body of /there");
}

TEST_F(GatherTransportTest, BaseFormAndDirectoryTime)
{
    // A base keeps only what follows the URL's last "/", its query included.
    GetURL(URL(U8("http://elsewhere.invalid/a/b/__fullsite?x=1")), target, Ref(parent->URL("/local/")), stop, plain,
           options);
    EXPECT_EQ(ReadFile(Root() + "/fetched"), "body of /local/__fullsite?x=1");
    GetURL(URL(Ref(parent->URL("/plain"))), target, U8(""), stop, plain, options);
    EXPECT_EQ(parent->Requests().back().Field("User-Agent"), "(Tavrix KIVGather 10.0.0.0)");

    HeaderHandler handler;
    GetURLDirectory(URL(Ref(parent->URL("/dir?url=s"))), target, handler, stop, plain, options);
    GetURLDirectory(URL(Ref(parent->URL("/dir"))), target, handler, stop, plain, options);
    const auto requests = parent->Requests();
    const std::string withQuery = requests[requests.size() - 2].Target();
    const std::string without = requests.back().Target();
    ASSERT_EQ(withQuery.compare(0, 16, "/dir?url=s&Time="), 0) << withQuery;
    ASSERT_EQ(without.compare(0, 10, "/dir?Time="), 0) << without;
    EXPECT_EQ(without.substr(10).find_first_not_of("0123456789"), std::string::npos);
    EXPECT_GT(std::stoll(without.substr(10)), 1700000000LL);
}

TEST(DirectoryHeaderHandler, RequestLinesAndAnswerFields)
{
    DirectoryHeaderHandler handler;
    handler.lastServerDate = "<trennavarmirror>";
    handler.clientVersion = 0xFFFFFFFFu;
    handler.childVersion = 9;
    handler.clientManyVersion = "3,4";
    handler.clientValid = true;
    CopiedUString<UTF8> block;
    handler.ProcessRequestHeader(block);
    const std::string lines = Str(block.Ref());
    EXPECT_NE(lines.find("User-Agent: (Tavrix KIVGather "), std::string::npos);
    EXPECT_EQ(lines.substr(lines.find("x_tavrix_directory")),
              "x_tavrix_directory: signed\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
              "x_tavrix_client_site_many_version: 3,4\r\nx_tavrix_child_site_version: 9\r\n"
              "x_tavrix_last_server_date: <trennavarmirror>\r\nx_tavrix_client_valid: true\r\n");

    // A name inside another line's value does not count; values end at CR, LF or NUL.
    const std::string answer = "http/1.0 200 OK\r\nx-note: x-kivgather-fullsite-url: http://bad/\r\n"
                               "x-kivgather-fullsite-url: \t https://other.example.test:9/v5/__fullsite?q=1\r\n"
                               "x-kiv-http-local-addr: http://127.0.0.9:1/v5/\r\ncontent-length: 0\r\n\r\n";
    handler.ProcessResponseHeader(Ref(answer));
    EXPECT_EQ(handler.fullsiteUrlString, "https://other.example.test:9/v5/__fullsite?q=1");
    EXPECT_EQ(handler.alldiffsUrlString, "");
    EXPECT_EQ(handler.contentLength, 0u);
    const URL request(U8("http://127.0.0.1:5/cgi-bin/kivgather.exe?url=s"));
    EXPECT_EQ(handler.GetFullsiteUrlString(request), "http://127.0.0.1:5/v5/__fullsite");
    EXPECT_EQ(handler.GetHttpLocalAddrString(request), "http://127.0.0.1:5/v5/");
    EXPECT_EQ(handler.GetAllDiffsUrlString(request), "");
    EXPECT_EQ(FindLineStartField("x-a: 1\nx-b:2\0x", "x-b:"), "2");
}
