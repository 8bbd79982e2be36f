/*
 * Turns a request's "Connection" fields, the configuration and the state of the answer into a yes
 * or no on keeping the connection. RequestAsksToClose weighs the tokens of the head, and its
 * result reaches KeepsConnection through closeAfterResponse. KeepsConnection changes nothing and
 * refuses at the first condition that fails.
 */
#include "http/server/loop/KeepAlive.h"

#include <algorithm>
#include <cstring>

#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPServerConfiguration.h"
#include "text/StringAlgorithms.h"

namespace {

// lower must hold no capital letters: only text is folded, so a capital there would never match.
bool EqualsIgnoringCase(const UStringRef<UTF8>& text, const char* lower)
{
    const std::size_t n = std::strlen(lower);
    if (text.SizeInUnits() != n) return false;
    const unsigned char* p = text.begin();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i] >= 'A' && p[i] <= 'Z' ? static_cast<unsigned char>(p[i] + 32) : p[i];
        if (c != static_cast<unsigned char>(lower[i])) return false;
    }
    return true;
}

}  // namespace

bool RequestAsksToClose(const HTTPHeaders& headers, bool http10)
{
    // "Connection" is a list of tokens, possibly over several fields.
    bool close = false, keepAlive = false;
    for (const UStringRef<UTF8> value : headers.ValuesOf(U8("Connection"))) {
        const unsigned char* at = value.begin();
        const unsigned char* const end = value.end();
        for (;;) {
            const unsigned char* comma = at;
            while (comma != end && *comma != ',') ++comma;
            const UStringRef<UTF8> token = TrimAsciiWhitespace(UStringRef<UTF8>(at, comma));
            close = close || EqualsIgnoringCase(token, "close");
            keepAlive = keepAlive || EqualsIgnoringCase(token, "keep-alive");
            // Tested before stepping over the comma, so at never passes end; "close," yields
            // "close", then an empty token that matches nothing.
            if (comma == end) break;
            at = comma + 1;
        }
    }
    // "close" wins over "keep-alive" when both are sent; HTTP/1.1 with neither stays open.
    return close || (http10 && !keepAlive);
}

bool KeepsConnection(const HTTPRequestParameters& request, const HTTPServerConfiguration& configuration,
                     const AnswerEnd& end)
{
    if (!configuration.UseKeepAlive || request.closeAfterResponse || !end.answerWhole || !end.bodyReadWhole)
        return false;
    // A request built without the head reader carries its wish only here.
    if (EqualsIgnoringCase(request.headers.ValueOrEmpty(U8("Connection")), "close")) return false;
    if (!end.pooled) return true;
    if (request.method != HTTPMethod::GET) return false;
    const UStringRef<UTF8> length = request.headers.ValueOrEmpty(U8("Content-Length"));
    // An absent length passes, since all_of holds for an empty range; "00" passes too, "10" does
    // not.
    return std::all_of(length.begin(), length.end(), [](unsigned char c) { return c == '0'; });
}
