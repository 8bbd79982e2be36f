#pragma once

// KeepAlive: the one rule for whether a connection is read again after an answer. Every place that ends an
// answer (the writing pool, a plug-in's request, an answer written raw) and every head that announces the
// close ask it, so that what the head says and what the server does cannot drift apart.

#include "http/server/HTTPHeaders.h"

class HTTPRequestParameters;
class HTTPServerConfiguration;

// What is known of the answer when the rule is asked. The defaults describe an answer about to be written
// whole, which is what a head announcing the close must assume.
struct AnswerEnd {
    // The answer was started, finished and all sent: a cut one leaves the peer waiting for bytes.
    bool answerWhole = true;
    // Nothing of the request's body is left unread on the connection (it would be taken for the next head).
    bool bodyReadWhole = true;
    // Written by the pool, which never reads a body: only a GET declaring none is kept.
    bool pooled = false;
};

// Whether the request's own head asks for the close: "close" among its "Connection" tokens, or HTTP/1.0
// without "keep-alive". Read once, when the head is complete, and kept in closeAfterResponse.
bool RequestAsksToClose(const HTTPHeaders& headers, bool http10);

// Whether the connection stays open after the answer: keep-alive on, neither the request (its first
// "Connection" value "close", or closeAfterResponse) nor the server asked for the close, and the answer as
// `end` describes it leaves the connection at a request boundary.
bool KeepsConnection(const HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                     const AnswerEnd& end = AnswerEnd());
