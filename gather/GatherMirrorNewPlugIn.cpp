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
#include "http/server/CGIUtility.h"
#include "http/server/ClientWriter.h"
#include "http/server/HTTPPlugInInterface.h"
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

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string LastSegment(const URL& url)
{
    std::string text = Std(url.UTextWithFragment());
    text = text.substr(0, text.find_first_of("?#"));
    return Std(CGIUtility::URLDecode(Ref(text.substr(text.rfind('/') + 1))).Ref());
}

void HttpMsg(ClientWriter& out, const std::string& message, int32_t status)
{
    const std::string extra = "STATUS: 200\r\nx-kiv-gather-mirror-status: " + std::to_string(status) + ",0\r\n";
    const std::string body = "<HTML><HEAD>\r\n</HEAD><BODY>\r\n<P>\r\n" + message + "\r\n</BODY></HTML>\r\n";
    CGIUtility::HTMLResponseWithHeaders(out, Ref(body), Ref(extra), 200);
}

struct Parameters {
    std::vector<URLQueryParameter> pairs;
    bool Found(const char* name) const
    {
        for (const URLQueryParameter& pair : pairs)
            if (HTTPText::EqualIgnoringCase(Std(pair.name.Ref()), name)) return true;
        return false;
    }
    std::string Find(const char* name) const
    {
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

void WriteReport(ClientWriter& out, const URLToGatherIDMap& map, GatherState& state)
{
    std::string page = "<HTML><HEAD>\r\n<TITLE>Gather Status Report</TITLE>\r\n"
                       "</HEAD><BODY>\r\n<P><BIG><DIV ALIGN=CENTER>Gather Status Report</DIV></BIG>\r\n"
                       "<STYLE TYPE=\"text/css\">\r\n<!--\r\n.indented\r\n   {\r\n   padding-left: 20pt;\r\n"
                       "   padding-right: 20pt;\r\n   }\r\n-->\r\n</STYLE>\r\n";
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
            const int32_t s = status.status;
            const std::string head = "<P><pre>Id: " + std::to_string(site.second) + "\tDate: " + StatusTime(status);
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
    out.WriteClient(Ref(head + page));
    out.Flush();
}

}  // namespace

RelayGatherMirrorNewPlugIn::RelayGatherMirrorNewPlugIn(const URLToGatherIDMap& map, GatherState& state)
    : HTTPPlugIn(U8("cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe"), ThreadPerRequest), m_map(map), m_state(state)
{
    AddPath(U8("cgi-bin/qvtrennavar/KIVGatherMirrorNew.exe"));
    AddPath(U8("KIVGatherMirrorNew"));
}

void RelayGatherMirrorNewPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    if (!IsRefererValid(*channel)) {
        StartReceiveAndEnd(channel->Response(), ErrorHTTPResponse(401));
        return;
    }
    HTTPClientWriter out(*channel);
    try {
        const HTTPRequestPtr request = channel->Parameters();
        const std::string command = Lower(LastSegment(request->url));
        const URLInfo info(request->url);
        Parameters parameters;
        if (info.HasQuery()) parameters.pairs = CGIUtility::GetNameValuePairs(info.Query());
        // Queuing gathers is an operator's act: only a requester on this computer or at a listed address may.
        const bool mayQueue = m_state.Options().MayQueueGathers(channel->GetClientIPAddress());
        const auto refuse = [&channel] { StartReceiveAndEnd(channel->Response(), ErrorHTTPResponse(403)); };
        if (command == "-gatherall") {
            if (!mayQueue) return refuse();
            std::string message =
                "<P><BIG><DIV ALIGN=CENTER>Gather Status Report</DIV></BIG><STYLE TYPE=\"text/css\"> .indented { "
                "padding-left: 20pt; padding-right: 20pt; } </STYLE><P><b>Triggering a gather of the latest version "
                "of all currently present sites...</b></P><DIV CLASS=\"indented\">";
            for (const auto& site : m_map.GetMapCopy()) {
                message += "<P><pre>Starting gather of site \"" + Escape(Std(site.first.Ref())) +
                           "\" (site id: " + std::to_string(site.second) + ")</pre></P>";
                m_state.QueueSiteGatherRequest(URL(site.first.Ref()), VersionOrCRC(), 0, false, Requester());
                message += "<P><pre>\tAsked parent for latest version.</pre></P>";
            }
            HttpMsg(out, message + "</DIV></P>", 1);
        } else if (command == "-gatherlatest" || command == "-gatherversion") {
            const std::string url = parameters.Find("url");
            if (url.empty()) {
                HttpMsg(out, "Must provide a \"url\" parameter.", 7);
                return;
            }
            if (command == "-gatherlatest") {
                if (!mayQueue) return refuse();
                m_state.QueueSiteGatherRequest(URL(Ref(url)), VersionOrCRC(), 0, false, Requester());
                HttpMsg(out, "Asked parent for latest version of site \"" + Escape(url) + "\".", 1);
                return;
            }
            if (!parameters.Found("version")) {
                HttpMsg(out, "Must provide a \"version\" parameter.", 7);
                return;
            }
            const std::string versionText = parameters.Find("version");
            const uint32_t version = ReadAsciiDecimalNumeral(Bytes(versionText));
            const bool crc = ReadAsciiDecimalNumeral32WithDefault(Bytes(parameters.Find("useCRC")), 0) != 0;
            if (!mayQueue) return refuse();
            m_state.QueueSiteGatherRequest(URL(Ref(url)),
                                           crc ? VersionOrCRC::ManyVersionCRC(version) : VersionOrCRC::Version(version),
                                           0, false, Requester());
            HttpMsg(out, "Requested version " + versionText + " of site \"" + Escape(url) + "\".", 1);
        } else if (command.empty() || command == "-report" || command == "kivgathermirrornew.exe") {
            WriteReport(out, m_map, m_state);
        } else if (command == "-version") {
            HttpMsg(out, "KIVGatherMirrorNew version " + RelayVersionText(), 1);
        } else {
            HttpMsg(out, "invalid command", 6);
        }
    } catch (const std::exception&) {
        channel->LogError(U8("KIVGatherMirrorNew: "), MakeDiagnosticMessage().Ref());
        if (!channel->ResponseStarted()) CGIUtility::TextResponse(out, U8("Unhandled Exception"), 500);
    }
}
