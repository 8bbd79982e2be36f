// The one keep-alive rule, case by case: what the request's head asks, what the server decided, and how the
// answer ended.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ConstData.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/KeepAlive.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Calls Add once per pair, in order, so a name listed twice reaches the rule as two separate
// fields rather than one joined value.
HTTPHeaders Headers(const Fields& fields)
{
    HTTPHeaders headers;
    for (const auto& f : fields)
        headers.Add(ConstData(f.first.data(), f.first.size()), ConstData(f.second.data(), f.second.size()));
    return headers;
}

// With no deciding token the version decides: 1.1 keeps, 1.0 closes. A close token wins over
// keep-alive in the same field, and it counts in a later Connection field too.
TEST(KeepAlive, RequestAsksToCloseReadsEveryConnectionToken)
{
    struct Case {
        Fields fields;
        bool http10;
        bool closes;
    };
    // Near misses are paired with the version that would expose a false match: "closed" runs as
    // 1.1, which keeps by default, and "keep-alives" as 1.0, which closes by default. With the
    // versions swapped, both rows would pass even if the token were matched by prefix.
    const std::vector<Case> cases = {
        {{}, false, false},
        {{}, true, true},
        {{{"Connection", "close"}}, false, true},
        {{{"Connection", "CLOSE"}}, false, true},
        {{{"Connection", "keep-alive"}}, true, false},
        {{{"Connection", "Keep-Alive"}}, true, false},
        {{{"Connection", "upgrade, close"}}, false, true},
        {{{"Connection", " close ,x"}}, false, true},
        {{{"Connection", "x"}, {"Connection", "close"}}, false, true},
        {{{"Connection", "x"}, {"Connection", "keep-alive"}}, true, false},
        {{{"Connection", "keep-alive, close"}}, true, true},
        {{{"Connection", "closed"}}, false, false},
        {{{"Connection", "keep-alives"}}, true, true},
        {{{"Proxy-Connection", "close"}}, false, false},
    };
    for (const Case& c : cases) {
        std::string name = c.http10 ? "1.0" : "1.1";
        // Spells out the row's fields, since these cases carry no name of their own to show in a
        // failure.
        for (const auto& f : c.fields) name += " " + f.first + ": " + f.second;
        EXPECT_EQ(RequestAsksToClose(Headers(c.fields), c.http10), c.closes) << name;
    }
}

TEST(KeepAlive, KeepsConnectionOnlyWhenEveryPartAllows)
{
    struct Case {
        const char* name;
        bool useKeepAlive;
        // Goes straight into closeAfterResponse, so the server's decision is tested apart from
        // what the Connection header asks.
        bool serverCloses;
        Fields fields;
        const HTTPMethod* method;
        AnswerEnd end;
        bool keeps;
    };
    // The default end is the good one: answer whole, body read, not pooled. The variants below
    // change just the flags they are about, so a failing row points at its flag.
    const AnswerEnd whole;
    AnswerEnd cut;
    cut.answerWhole = false;
    AnswerEnd unread;
    unread.bodyReadWhole = false;
    AnswerEnd pooled;
    pooled.pooled = true;
    AnswerEnd pooledCut = pooled;
    pooledCut.answerWhole = false;
    // A pooled answer keeps the connection only for a GET without a body. The length counts as a
    // number: "00" is zero and keeps, "10" closes. A pooled POST closes even with no
    // Content-Length, while the unpooled POST of 5 bytes keeps because its end says the body was
    // read.
    const std::vector<Case> cases = {
        {"plain", true, false, {}, &HTTPMethod::GET, whole, true},
        {"keep-alive off", false, false, {}, &HTTPMethod::GET, whole, false},
        {"server closes", true, true, {}, &HTTPMethod::GET, whole, false},
        {"Connection: close", true, false, {{"Connection", "close"}}, &HTTPMethod::GET, whole, false},
        {"Connection: Close", true, false, {{"Connection", "Close"}}, &HTTPMethod::GET, whole, false},
        {"Connection: keep-alive", true, false, {{"Connection", "keep-alive"}}, &HTTPMethod::GET, whole, true},
        {"answer cut", true, false, {}, &HTTPMethod::GET, cut, false},
        {"body unread", true, false, {}, &HTTPMethod::POST, unread, false},
        {"POST answered by a plug-in", true, false, {{"Content-Length", "5"}}, &HTTPMethod::POST, whole, true},
        {"pooled GET", true, false, {}, &HTTPMethod::GET, pooled, true},
        {"pooled GET, length 0", true, false, {{"Content-Length", "00"}}, &HTTPMethod::GET, pooled, true},
        {"pooled GET with a body", true, false, {{"Content-Length", "10"}}, &HTTPMethod::GET, pooled, false},
        {"pooled HEAD", true, false, {}, &HTTPMethod::HEAD, pooled, false},
        {"pooled POST", true, false, {}, &HTTPMethod::POST, pooled, false},
        {"pooled, cut", true, false, {}, &HTTPMethod::GET, pooledCut, false},
        {"pooled, keep-alive off", false, false, {}, &HTTPMethod::GET, pooled, false},
        {"pooled, Connection: close", true, false, {{"Connection", "close"}}, &HTTPMethod::GET, pooled, false},
    };
    for (const Case& c : cases) {
        HTTPServerConfiguration configuration;
        configuration.SetDefaults();
        // Set after SetDefaults, so that the row's value is the one that stands.
        configuration.UseKeepAlive = c.useKeepAlive;
        // A new request for each row, so no header or close flag carries over from the row before.
        HTTPRequestParameters request{ConnectedSocket()};
        request.method = *c.method;
        request.headers = Headers(c.fields);
        request.closeAfterResponse = c.serverCloses;
        EXPECT_EQ(KeepsConnection(request, configuration, c.end), c.keeps) << c.name;
    }
}

}  // namespace
