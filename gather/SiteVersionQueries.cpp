/*
 * Asks the parent relay for a site's version number. The two public questions differ only in the
 * CGI command, the answer header and the name used in the log. AskParent runs both:
 * GetVersionHeaderFromParent does the GET and returns the header's text, which AskParent reads as
 * a number, turning standard exceptions on the way into one type.
 */
#include "gather/SiteVersionQueries.h"

#include <exception>

#include "core/AsciiNumerals.h"
#include "gather/SiteGatherContext.h"
#include "http/client/HTTPRequester.h"
#include "http/client/ParentRelayConfiguration.h"
#include "http/server/HTTPResponseReceiver.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "text/ExceptionPL.h"

namespace {

uint32_t AskParent(const URL& site, const char* command, const char* header, const char* name, bool useCRC,
                   const HTTPRequester& parent, const NullOr<IPAddressUnified>& requester)
{
    try {
        const std::string value = GetVersionHeaderFromParent(site, command, header, useCRC, parent);
        // Header text that is not a decimal number throws here and ends in the handler below, just
        // like a failed request.
        return ReadAsciiDecimalNumeral(HTTPText::Bytes(value));
    } catch (const std::exception&) {
        if (IsLogging(U8("critical"))) {
            std::string line = std::string(name) + " Error: " + HTTPText::Std(MakeDiagnosticMessage().Ref());
            if (!requester.IsNull()) line += " - from " + HTTPText::AddressText(requester.Value());
            LogStreamHandler(U8("critical"), U8("")) << HTTPText::Ref(line);
        }
        // Thrown whether or not "critical" is being logged. The cause does not travel with it, so
        // the log line is the one place that tells it.
        throw UnableToGetVersionFromParent();
    }
}

}  // namespace

std::string GetVersionHeaderFromParent(const URL& site, const char* command, const char* header, bool useCRC,
                                       const HTTPRequester& parent)
{
    const ParentRelayConfiguration configuration;
    // The site's URL encoded as the directory request's is: the parent's CGI decodes it back to the site as
    // held, and a "&" or "#" in it cannot cut it short or add a parameter.
    const std::string url = HTTPText::Std(configuration.GetParentRelayHost()) +
                            "/cgi-bin/qvtrennavar/kivgathermirror.exe/" + command + "?url=" +
                            EncodeSiteURLParameter(HTTPText::Std(site.UTextWithFragment())) +
                            (useCRC ? "&useCRC=1" : "&useCRC=0");
    // With "-siteversion" and useCRC true, the request ends in
    // "kivgathermirror.exe/-siteversion?url=...&useCRC=1".
    HTTPResponse answer;
    HTTPResponseMaker maker;
    parent.Get(URL(HTTPText::Ref(url)), maker(answer), HTTPHeaders(), NullOrConstRef<Interruptor>(), true,
               HTTPRequestOptions());
    const std::string value = HTTPText::Std(answer.headers.ValueOrEmpty(HTTPText::Ref(header)));
    // A missing header and an empty one look the same here. A "0" is not empty and is returned
    // like another value.
    if (value.empty()) throw ExceptionPL(U8("Parent response did not contain a site version"));
    return value;
}

uint32_t GetExpectedVersionOfParent(const URL& site, bool useCRC, const HTTPRequester& parent,
                                    const NullOr<IPAddressUnified>& requester)
{
    return AskParent(site, "-siteversion", "x-kiv-siteversion", "GetExpectedVersionOfParent", useCRC, parent,
                     requester);
}

uint32_t GetCurrentVersionFromRoot(const URL& site, bool useCRC, GatherState&, const HTTPRequester& parent,
                                   const NullOr<IPAddressUnified>& requester)
{
    return AskParent(site, "-rootversion", "x-kiv-rootserver-siteversion", "GetCurrentVersionFromRoot", useCRC,
                     parent, requester);
}
