#pragma once

// A response receiver that accepts only status 200: Start throws UnexpectedHTTPResponse for any other
// status, fields are ignored, the body goes to the receiver given (ignored unless one is set). The
// mailbox and download code above use it from here.

#include "http/client/UnexpectedHTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"

class HTTP200ResponseReceiver : public HTTPResponseReceiver {
public:
    HTTP200ResponseReceiver() = default;
    explicit HTTP200ResponseReceiver(DataReceiver& body) : m_body(&body) {}

    void SetBodyReceiver(DataReceiver& body) { m_body = &body; }

    void Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason) override
    {
        if (status != 200) throw UnexpectedHTTPResponse(status, reason);
    }
    DataReceiver& StartBody() override { return *m_body; }

private:
    DataReceiver* m_body = &DataReceiver::Ignore();
};
