#pragma once

// "retrieve-query-content": a client fetches the body of a fast question by its ID ("query-id"), one request
// thread each. FastQuestionPlugIn checks the request in a fixed order (the parameter, the method, then the
// client certificate in authenticating mode) and leaves the answer to HandleRequest. Every answer is a client
// response ("x-tavrix-itclient-status" "1" for 200, else "0").
//
// RelayFastQuestionPlugIn answers from the relay's own FastQuestionCollection only: nothing goes to the
// parent, and a question the relay does not hold is 503.

#include <memory>

#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/HTTPResponse.h"
#include "text/UStringRef.h"

class HTTPPlugInInterface;
class RelayHTTPRequester;

class FastQuestionPlugIn : public HTTPPlugIn {
public:
    explicit FastQuestionPlugIn(bool authenticating);
    ~FastQuestionPlugIn() override;

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    // The answer for the one "query-id" value. A value that is no 32-bit decimal numeral throws the numeral
    // errors; Run answers them 400.
    virtual HTTPResponse HandleRequest(const UStringRef<UTF8>& queryId) = 0;

    // The answer Run gives; separate so that its order of checks can be seen without a connection.
    HTTPResponse Answer(const HTTPRequestParameters& request);

private:
    const bool m_authenticating;
};

class RelayFastQuestionPlugIn : public FastQuestionPlugIn {
public:
    // The requester is held for the plug-in's lifetime, never used to ask the parent.
    RelayFastQuestionPlugIn(bool authenticating, RelayHTTPRequester& requester);
    ~RelayFastQuestionPlugIn() override;

    HTTPResponse HandleRequest(const UStringRef<UTF8>& queryId) override;

private:
    RelayHTTPRequester& m_requester;
};
