/*
 * Answers the gather status pages and queues gathers on request. Run checks the referer, takes the
 * command from the last path segment in lower case, and sends the three gather commands to their
 * handlers and the rest to HandleGatherMirrorNewCommand. The gather handlers ask MayQueue before
 * they hand a request to the GatherState; the report joins the site numbers of the
 * URLToGatherIDMap with the status the GatherState gives for each URL. Short answers go through
 * Answer and HttpMsg, while the report writes its own headers.
 */
#include "gather/GatherMirrorNewPlugIn.h"

#include <exception>
#include <string>
#include <vector>

#include "core/AsciiNumerals.h"
#include "core/StartReceiveAndEnd.h"
#include "formats/URLInfo.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/URLToGatherIDMap.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "logging/MakeDiagnosticMessage.h"
#include "registration/ClientRegisterPlugIn.h"
#include "text/HTMLEscaper.h"
#include "text/time/TimeText.h"

using HTTPText::Bytes;
using HTTPText::Ref;
using HTTPText::Std;

namespace {

std::string Escape(const std::string& text) { return Std(EscapeHTML(Ref(text), 0).Ref()); }

// Only A to Z change; the bytes of multi-byte UTF-8 characters pass through untouched, whatever
// the locale.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The query is cut off first, because a parameter such as url=x/y holds a slash that rfind would
// otherwise pick. Decoding comes last, so an encoded slash does not split the segment. Without a
// slash, rfind gives npos, npos + 1 is 0 and the whole text is taken.
// "/KIVGatherMirrorNew/-Version?a=1" gives "-Version".
std::string LastSegment(const URL& url)
{
    std::string text = Std(url.UTextWithFragment());
    text = text.substr(0, text.find_first_of("?#"));
    return Std(CGIUtility::URLDecode(Ref(text.substr(text.rfind('/') + 1))).Ref());
}

// This plug-in's every HttpMsg answer is a 200 with version 0.
void Answer(ClientWriter& out, const std::string& message, int32_t gatherStatus)
{
    RelayGatherMirrorNewPlugIn::HttpMsg(out, Ref(message), 200, gatherStatus, 0);
}

// Names match without regard to case. Found tells a missing parameter from an empty one, which
// Find alone cannot, as both give empty text.
struct Parameters {
    explicit Parameters(const HTTPPlugInInterface& channel)
    {
        const URLInfo info(channel.Parameters()->url);
        if (info.HasQuery()) pairs = CGIUtility::GetNameValuePairs(info.Query());
    }
    std::vector<URLQueryParameter> pairs;
    bool Found(const char* name) const
    {
        for (const URLQueryParameter& pair : pairs)
            if (HTTPText::EqualIgnoringCase(Std(pair.name.Ref()), name)) return true;
        return false;
    }
    std::string Find(const char* name) const
    {
        // The last match wins: "url=a&URL=b" gives "b".
        std::string value;
        for (const URLQueryParameter& pair : pairs)
            if (HTTPText::EqualIgnoringCase(Std(pair.name.Ref()), name)) value = Std(pair.value.Ref());
        return value;
    }
};

std::string StatusTime(const GatherMirrorStatus& status)
{
    return Std(ConstData(TimeToText(status.statusTime, TimeZone::GMT())));
}

// Queuing gathers is an operator's act: only a requester on this computer or at a listed address may.
bool MayQueue(HTTPPlugInInterface& channel, GatherState& state)
{
    if (state.Options().MayQueueGathers(channel.GetClientIPAddress())) return true;
    // The 403 goes out here, so a caller that gets false must return without writing an answer of
    // its own.
    StartReceiveAndEnd(channel.Response(), ErrorHTTPResponse(403));
    return false;
}

}  // namespace

void RelayGatherMirrorNewPlugIn::WriteGatherStatusReport(HTTPPlugInInterface&, ClientWriter& out, GatherState& state,
                                                         const URLToGatherIDMap& map)
{
    std::string page = "<HTML><HEAD>\r\n<TITLE>Gather Status Report</TITLE>\r\n"
                       "</HEAD><BODY>\r\n<P><BIG><DIV ALIGN=CENTER>Gather Status Report</DIV></BIG>\r\n"
                       "<STYLE TYPE=\"text/css\">\r\n<!--\r\n.indented\r\n   {\r\n   padding-left: 20pt;\r\n"
                       "   padding-right: 20pt;\r\n   }\r\n-->\r\n</STYLE>\r\n";
    // One copy serves the three sections, so they go through the same sites even if the map
    // changes meanwhile.
    const URLToGatherIDMap::Map sites = map.GetMapCopy();
    const char* titles[] = {"Failed", "Ready", "In Process"};
    for (int section = 0; section < 3; ++section) {
        page += std::string("<P><b>") + titles[section] + ":</b>\r\n<DIV CLASS=\"indented\">\r\n";
        for (const auto& site : sites) {
            const std::string url = Std(site.first.Ref());
            GatherMirrorStatus status;
            try {
                status = state.GetStatus(URL(site.first.Ref()), Requester());
            } catch (const std::exception&) {
                // A numbered site without a record yet: its state is unknown, it belongs to no section.
                continue;
            }
            // 18 goes under Failed, 3 and 4 under Ready, 2 under In Process; a site with another
            // status appears in no section.
            const int32_t s = status.status;
            const std::string head = "<P><pre>Id: " + std::to_string(site.second) + "\tDate: " + StatusTime(status);
            // The URL and the message are data, so they are escaped to show as text; a less-than
            // sign would be read as markup even inside the preformatted block.
            if (section == 0 && s == 18)
                page += head + "\r\nUrl: " + Escape(url) + "\r\nError Message: " + Escape(Std(status.message.Ref())) +
                        "\r\n</pre><br>";
            else if (section == 1 && (s == 3 || s == 4))
                page += head + "\tVersion: " + std::to_string(status.version) + "\r\nUrl: " + Escape(url) +
                        "\r\n</pre><br>";
            else if (section == 2 && s == 2)
                page += head + "\r\nUrl: " + Escape(url) + "\r\n</pre><br>";
        }
        page += "</DIV></P>\r\n";
    }
    page += "</DIV></P>\r\n</BODY></HTML>\r\n";
    // The page is whole before it goes out, so its length is known: a persistent connection needs it.
    const std::string head = "HTTP/1.1 200 OK\r\nDate: " + Std(ConstData(TimeToText(NowGMT()))) +
                             "\r\nSTATUS: 200\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n"
                             "Cache-Control: no-cache\r\nCache-Control: private\r\n"
                             "Strict-Transport-Security: max-age=31536000; includeSubDomains\r\nExpires: 0\r\n"
                             "Pragma: no-cache\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n";
    // Content-Length counts the page's bytes alone, not the headers joined in front of it here.
    out.WriteClient(Ref(head + page));
    out.Flush();
}

// The map and the state are kept by reference and must outlive the plug-in.
RelayGatherMirrorNewPlugIn::RelayGatherMirrorNewPlugIn(const URLToGatherIDMap& map, GatherState& state)
    : HTTPPlugIn(U8("cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe"), ThreadPerRequest), m_map(map), m_state(state)
{
    AddPath(U8("cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe"));
    AddPath(U8("KIVGatherMirrorNew"));
}

// The message is inserted as markup, unescaped; GatherAllCommand relies on this for its tags. A
// gather status of 1 and version 0 give the header value "1,0".
void RelayGatherMirrorNewPlugIn::HttpMsg(ClientWriter& out, const UStringRef<UTF8>& message, int32_t httpStatus,
                                         int32_t gatherStatus, int32_t version)
{
    std::string extra = "STATUS: " + std::to_string(httpStatus) + "\r\n";
    if (gatherStatus != 0)
        extra += "x-kiv-gather-mirror-status: " + std::to_string(gatherStatus) + "," + std::to_string(version) + "\r\n";
    const std::string body = "<HTML><HEAD>\r\n</HEAD><BODY>\r\n<P>\r\n" + Std(message) + "\r\n</BODY></HTML>\r\n";
    CGIUtility::HTMLResponseWithHeaders(out, Ref(body), Ref(extra), httpStatus);
}

void RelayGatherMirrorNewPlugIn::GatherAllCommand(HTTPPlugInInterface& channel, ClientWriter& out, GatherState& state,
                                                  const URLToGatherIDMap& map)
{
    if (!MayQueue(channel, state)) return;
    std::string message =
        "<P><BIG><DIV ALIGN=CENTER>Gather Status Report</DIV></BIG><STYLE TYPE=\"text/css\"> .indented { "
        "padding-left: 20pt; padding-right: 20pt; } </STYLE><P><b>Triggering a gather of the latest version "
        "of all currently present sites...</b></P><DIV CLASS=\"indented\">";
    // The text is collected and sent only after the loop, so an exception from a queue call leaves
    // the response unstarted and Run can still answer 500. Requests for earlier sites have been
    // handed over by then.
    for (const auto& site : map.GetMapCopy()) {
        message += "<P><pre>Starting gather of site \"" + Escape(Std(site.first.Ref())) +
                   "\" (site id: " + std::to_string(site.second) + ")</pre></P>";
        // A default VersionOrCRC carries no number; the answers describe it as the latest version.
        state.QueueSiteGatherRequest(URL(site.first.Ref()), VersionOrCRC(), 0, false, Requester());
        message += "<P><pre>\tAsked parent for latest version.</pre></P>";
    }
    Answer(out, message + "</DIV></P>", 1);
}

void RelayGatherMirrorNewPlugIn::GatherLatestCommand(HTTPPlugInInterface& channel, ClientWriter& out,
                                                     GatherState& state)
{
    const std::string url = Parameters(channel).Find("url");
    // The parameter check precedes MayQueue, so a request without a url gets gather status 7 from
    // any requester, and a 403 can only come once the url is there.
    if (url.empty()) return Answer(out, "Must provide a \"url\" parameter.", 7);
    if (!MayQueue(channel, state)) return;
    state.QueueSiteGatherRequest(URL(Ref(url)), VersionOrCRC(), 0, false, Requester());
    Answer(out, "Asked parent for latest version of site \"" + Escape(url) + "\".", 1);
}

void RelayGatherMirrorNewPlugIn::GatherVersionCommand(HTTPPlugInInterface& channel, ClientWriter& out,
                                                      GatherState& state)
{
    const Parameters parameters(channel);
    const std::string url = parameters.Find("url");
    if (url.empty()) return Answer(out, "Must provide a \"url\" parameter.", 7);
    // An empty version still passes this test and goes on to the numeral reader; only a missing
    // one is answered here.
    if (!parameters.Found("version")) return Answer(out, "Must provide a \"version\" parameter.", 7);
    const std::string versionText = parameters.Find("version");
    const uint32_t version = ReadAsciiDecimalNumeral(Bytes(versionText));
    const bool crc = ReadAsciiDecimalNumeral32WithDefault(Bytes(parameters.Find("useCRC")), 0) != 0;
    if (!MayQueue(channel, state)) return;
    // With version=12, useCRC=1 asks for the many-version by the CRC 12, while useCRC=0 asks for
    // version 12. A missing useCRC reaches its reader as empty text, with 0 as the default.
    state.QueueSiteGatherRequest(URL(Ref(url)), crc ? VersionOrCRC::ManyVersionCRC(version) : VersionOrCRC::Version(version),
                                 0, false, Requester());
    Answer(out, "Requested version " + versionText + " of site \"" + Escape(url) + "\".", 1);
}

void RelayGatherMirrorNewPlugIn::VersionCommand(HTTPPlugInInterface&, ClientWriter& out, GatherState&)
{
    Answer(out, "KIVGatherMirrorNew version " + RelayVersionText(), 1);
}

void RelayGatherMirrorNewPlugIn::InvalidCommand(HTTPPlugInInterface&, ClientWriter& out, GatherState&)
{
    Answer(out, "invalid command", 6);
}

// The three gather commands are not known here: called directly with "-gatherall", this answers
// "invalid command". An empty segment, from a path ending in a slash, gives the report.
void RelayGatherMirrorNewPlugIn::HandleGatherMirrorNewCommand(HTTPPlugInInterface& channel, ClientWriter& out,
                                                              GatherState& state, const URLToGatherIDMap& map)
{
    const std::string command = Lower(LastSegment(channel.Parameters()->url));
    if (command.empty() || command == "-report" || command == "kivgathermirrornew.exe")
        WriteGatherStatusReport(channel, out, state, map);
    else if (command == "-version")
        VersionCommand(channel, out, state);
    else
        InvalidCommand(channel, out, state);
}

void RelayGatherMirrorNewPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    // The referer is checked before the writer exists, so a refused request reaches no handler.
    if (!IsRefererValid(*channel)) {
        StartReceiveAndEnd(channel->Response(), ErrorHTTPResponse(401));
        return;
    }
    HTTPClientWriter out(*channel);
    try {
        const std::string command = Lower(LastSegment(channel->Parameters()->url));
        if (command == "-gatherall")
            GatherAllCommand(*channel, out, m_state, m_map);
        else if (command == "-gatherlatest")
            GatherLatestCommand(*channel, out, m_state);
        else if (command == "-gatherversion")
            GatherVersionCommand(*channel, out, m_state);
        else
            HandleGatherMirrorNewCommand(*channel, out, m_state, m_map);
    } catch (const std::exception&) {
        channel->LogError(U8("KIVGatherMirrorNew: "), MakeDiagnosticMessage().Ref());
        // Once headers have gone out, a second status line would land in the body, so a late
        // failure is only logged.
        if (!channel->ResponseStarted()) CGIUtility::TextResponse(out, U8("Unhandled Exception"), 500);
    }
}
