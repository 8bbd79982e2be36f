#pragma once

// The exception of a response whose status the caller did not accept: "Unexpected HTTP response:
// {statusCode} {reasonPhrase}", with both kept for whoever acts on the status.

#include "http/server/HTTPHeaders.h"
#include "text/CopiedUString.h"
#include "text/ExceptionPL.h"

class UnexpectedHTTPResponse : public ExceptionPL {
public:
    UnexpectedHTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& reasonPhrase);

    HTTP::StatusCode StatusCode() const { return m_status; }
    UStringRef<UTF8> ReasonPhrase() const { return m_reason.Ref(); }

private:
    HTTP::StatusCode m_status;
    CopiedUString<UTF8> m_reason;
};
