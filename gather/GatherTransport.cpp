/*
 * Runs the relay's downloads and reduces whatever goes wrong to two exception types. The other
 * fetch functions only rewrite the URL and end in the GetURL that takes a handler, which makes the
 * request and translates failures. Each of its catch blocks looks at the stop event first, so a
 * transfer that fails while the relay is stopping counts as cancelled, whatever the cause was.
 */
#include "gather/GatherTransport.h"

#include <ctime>
#include <string>

#include "http/client/CurlWrappers.h"
#include "http/server/HTTPText.h"
#include "logging/MakeDiagnosticMessage.h"
#include "text/MakeUString.h"

namespace {

// Refuses an error answer before anything is written to the file.
class GatherResponseReceiver : public HeaderHandlerResponseReceiver {
public:
    using HeaderHandlerResponseReceiver::HeaderHandlerResponseReceiver;
    void Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason) override
    {
        // Status 399 still goes on to the base class; 400 throws before the base class has seen
        // the answer.
        if (status >= 400) throw HTTPStatusFailure(status);
        HeaderHandlerResponseReceiver::Start(status, reason);
    }

    class HTTPStatusFailure : public ExceptionPL {
    public:
        explicit HTTPStatusFailure(uint32_t status)
            : ExceptionPL(HTTPText::Ref("http failure code " + std::to_string(status)))
        {
        }
    };
};

// A zero interval polls the event without waiting.
bool Stopping(const UnixPlatform::Event& stop) { return UnixPlatform::WaitForSingleEvent(stop, TimeInterval(0)); }

}  // namespace

AutoUString<UTF8> GatherURLFailureText(const URL& url, const UStringRef<UTF8>& diagnostic)
{
    return MakeUString(HTTPText::Ref("GetURL failure on " + HTTPText::Std(url.UTextWithFragment()) + ": " +
                                     HTTPText::Std(diagnostic)));
}

void GetURL(const URL& url, const FileLocation& target, HeaderHandler& handler, const UnixPlatform::Event& stop,
            const HTTPRequester& requester, const HTTPRequestOptions& options)
{
    try {
        GatherResponseReceiver receiver(handler, target);
        CopiedUString<UTF8> block;
        // The handler fills the block with its request fields first, as the headers are parsed
        // from it on the next line.
        handler.ProcessRequestHeader(block);
        const HTTPHeaders headers(block.Ref());
        requester.Get(url, receiver, headers, NullOrConstRef<Interruptor>(), true, options);
    } catch (const curl::Error& error) {
        if (Stopping(stop)) throw GatherCancelled();
        // An error without an easy code is reported as 2, so a failure never carries code 0.
        throw GatherURLFailure(GatherURLFailureText(url, MakeDiagnosticMessage()), error.EasyCode() != 0
                                                                                      ? error.EasyCode()
                                                                                      : 2);
    } catch (const GatherResponseReceiver::HTTPStatusFailure&) {
        if (Stopping(stop)) throw GatherCancelled();
        throw GatherURLFailure(GatherURLFailureText(url, MakeDiagnosticMessage()), 22);
    } catch (...) {
        // This also takes exceptions thrown by the handler or while the file is written; they get
        // the default code 2.
        if (Stopping(stop)) throw GatherCancelled();
        throw GatherURLFailure(GatherURLFailureText(url, MakeDiagnosticMessage()));
    }
}

void GetURL(const URL& url, const FileLocation& target, const UStringRef<UTF8>& base, const UnixPlatform::Event& stop,
            const HTTPRequester& requester, const HTTPRequestOptions& options)
{
    HeaderHandler handler;
    if (base.IsEmpty()) {
        GetURL(url, target, handler, stop, requester, options);
        return;
    }
    const std::string text = HTTPText::Std(url.UTextWithFragment());
    const std::size_t slash = text.rfind('/');
    // The base is joined as it stands and must bring its own final slash: "a/b/c.txt" with base
    // "m/x/" gives "m/x/c.txt". A URL text without a slash is appended whole.
    const std::string joined = HTTPText::Std(base) + (slash == std::string::npos ? text : text.substr(slash + 1));
    GetURL(URL(HTTPText::Ref(joined)), target, handler, stop, requester, options);
}

void GetURLDirectory(const URL& url, const FileLocation& target, HeaderHandler& handler,
                     const UnixPlatform::Event& stop, const HTTPRequester& requester, const HTTPRequestOptions& options)
{
    std::string text = HTTPText::Std(url.UTextWithFragment());
    std::string fragment;
    const std::size_t hash = text.find('#');
    // The fragment is cut off here and put back at the end, since a parameter added after the "#"
    // would belong to the fragment and not to the query.
    if (hash != std::string::npos) {
        fragment = text.substr(hash);
        text.erase(hash);
    }
    // A zero character means that no joiner is needed: "p" gets "?", "p?a=1" gets "&", while "p?"
    // and "p?a=1&" get nothing. At time 1000, "p?a=1#f" becomes "p?a=1&Time=1000#f".
    const char joiner = text.find('?') == std::string::npos ? '?' : (text.back() == '?' || text.back() == '&') ? '\0' : '&';
    if (joiner != '\0') text += joiner;
    text += "Time=" + std::to_string(static_cast<long long>(std::time(nullptr))) + fragment;
    GetURL(URL(HTTPText::Ref(text)), target, handler, stop, requester, options);
}
