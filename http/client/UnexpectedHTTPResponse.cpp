/*
 * Composes the message first, because the base class needs it at construction, then keeps the
 * status and reason as separate members.
 */
#include "http/client/UnexpectedHTTPResponse.h"

#include <string>

#include "http/server/HTTPText.h"
#include "text/MakeUString.h"
#include "text/UFormat.h"

namespace {

AutoUString<UTF8> Message(HTTP::StatusCode status, const UStringRef<UTF8>& reason)
{
    const std::string code = std::to_string(status);
    // The arguments fill the placeholders in order: 404 and "Not Found" give "Unexpected HTTP
    // response: 404 Not Found".
    return MakeUString(UFixedFormat("Unexpected HTTP response: {statusCode} {reasonPhrase}") + HTTPText::Ref(code) +
                       reason);
}

}  // namespace

UnexpectedHTTPResponse::UnexpectedHTTPResponse(HTTP::StatusCode status, const UStringRef<UTF8>& reasonPhrase)
    : ExceptionPL(Message(status, reasonPhrase).Ref()), m_status(status), m_reason(reasonPhrase)
{
}
