#include "download/KIVMirrorRequestPlugIn.h"

#include <algorithm>

#include "core/AsciiNumerals.h"
#include "core/TokenTable.h"
#include "download/DownloadMirrorRetry.h"
#include "formats/URLInfo.h"
#include "formats/XMLSerialize.h"
#include "http/client/ProductVersion.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "http/server/HTTPResponse.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/ZlibFilter.h"
#include "settings/ConfigurationNumber.h"
#include "text/CaseMap.h"
#include "text/EncodingCast.h"
#include "text/HTMLEscaper.h"
#include "text/MakeUString.h"
#include "text/StringAlgorithms.h"
#include "text/PercentCoding.h"
#include "text/UStringRefIgnoringCase.h"
#include "text/time/TimeText.h"

namespace {

const char kComponent[] = "KIVMirrorRequest: ";

UStringRef<UTF8> View(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Std(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

std::string Escaped(const UStringRef<UTF8>& text) { return Std(EscapeHTML(text, 0).Ref()); }

std::string Decimal(uint64_t value) { return std::to_string(value); }

// The decoded segments of the request's path.
std::vector<std::string> PathSegments(const URL& url)
{
    std::vector<std::string> segments;
    const URLInfo info(url);
    if (!info.HasPath()) return segments;
    const std::string relative = Std(info.Path().RelativePart());
    if (relative.empty()) return segments;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = relative.find('/', start);
        const std::string raw = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        segments.push_back(Std(PercentDecodeUTF8(View(raw)).Ref()));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return segments;
}

std::string CommandKey(const URL& url)
{
    const std::vector<std::string> segments = PathSegments(url);
    return segments.empty() ? std::string() : Std(ToLower(View(segments.back())).Ref());
}

class StringTextReceiver : public UTextReceiver<UTF8> {
public:
    explicit StringTextReceiver(std::string& out) : m_out(out) {}
    void Receive(ConstArrayOf<uint8_t> units) override
    {
        m_out.append(reinterpret_cast<const char*>(units.begin()), units.Count());
    }

private:
    std::string& m_out;
};

std::vector<DownloadMirrorActionStatus> Report(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                               const DownloadMirrorReportSource& reports)
{
    const DownloadState state(settings);
    std::vector<DownloadMirrorActionStatus> report;
    reports.CreateDownloadReport(report, settings, cache, state);
    return report;
}

using Handler = void (*)(HTTPPlugInInterface&, const DownloadSettingsProvider&, const DownloadCache&,
                         ServiceDownloadManager&, const DownloadMirrorReportSource&);

void SendHTMLReport(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                    ServiceDownloadManager&, const DownloadMirrorReportSource& reports)
{
    const std::string body =
        HTMLDownloadReport(Report(settings, cache, reports), MirrorLinkBase(channel.Parameters()->url));
    StartReceiveAndEnd(channel.Response(),
                       HTTPResponse(200, View(body)).Header(U8("Content-Type"), U8("text/html")));
}

void SendTextReport(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings, const DownloadCache& cache,
                    const DownloadMirrorReportSource& reports, bool deflated)
{
    const std::string xml = XMLDownloadReport(Report(settings, cache, reports));
    HTTPResponse response(200, View(deflated ? Compress(ConstData(xml.data(), xml.size())) : xml));
    response.Header(U8("Content-Type"), U8("text/xml"));
    if (deflated) response.Header(U8("Content-Encoding"), U8("deflate"));
    StartReceiveAndEnd(channel.Response(), response);
}

void SendPlainTextReport(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings,
                         const DownloadCache& cache, ServiceDownloadManager&, const DownloadMirrorReportSource& reports)
{
    SendTextReport(channel, settings, cache, reports, false);
}

void SendCompressedTextReport(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings,
                              const DownloadCache& cache, ServiceDownloadManager&,
                              const DownloadMirrorReportSource& reports)
{
    SendTextReport(channel, settings, cache, reports, true);
}

void SendVersion(HTTPPlugInInterface& channel, const DownloadSettingsProvider&, const DownloadCache&,
                 ServiceDownloadManager&, const DownloadMirrorReportSource&)
{
    SendConfigurationMessage(channel, View(std::string("KIVMirrorRequest version ") + KIVProduct::cVersionText),
                             KIVMirrorAnswer);
}

void SendInvalidCommand(HTTPPlugInInterface& channel, const DownloadSettingsProvider&, const DownloadCache&,
                        ServiceDownloadManager&, const DownloadMirrorReportSource&)
{
    SendConfigurationMessage(channel, U8("invalid command"), KIVMirrorInvalidCommand);
}

void SendRetry(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings, const DownloadCache& cache,
               ServiceDownloadManager& manager, const DownloadMirrorReportSource&)
{
    // It changes state: a page of another site must not be able to start it through the operator's browser.
    // The report's own links send the page's address, which passes.
    if (!IsRefererValid(channel)) {
        StartReceiveAndEnd(channel.Response(), ErrorHTTPResponse(401));
        return;
    }
    RetryMirrorRequest(channel, settings, cache, manager);
}

// Sorted by key bytes; the last row is the default.
const TokenTableAssociation<Handler> kCommands[] = {
    {"", &SendHTMLReport},
    {"-compressedtextreport", &SendCompressedTextReport},
    {"-report", &SendHTMLReport},
    {"-retry", &SendRetry},
    {"-textreport", &SendPlainTextReport},
    {"-version", &SendVersion},
    {"kivmirrorrequest", &SendHTMLReport},
    {"kivmirrorrequest.exe", &SendHTMLReport},
    {nullptr, &SendInvalidCommand},
};

void WriteSection(std::string& body, const char* label, const std::vector<const DownloadMirrorActionStatus*>& actions,
                  const std::string& linkBase)
{
    body += "<P><b>";
    body += label;
    body += "</b><DIV CLASS=\"indented\">\r\n";
    for (const DownloadMirrorActionStatus* action : actions) WriteActionEntry(body, linkBase, *action);
    body += "</DIV></P>\r\n";
}

}  // namespace

KIVMirrorRequestPlugIn::KIVMirrorRequestPlugIn(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                               ServiceDownloadManager& manager,
                                               const DownloadMirrorReportSource& reports)
    : HTTPPlugIn(U8("KIVMirrorRequest"), ThreadPerRequest), m_settings(settings), m_cache(cache), m_manager(manager),
      m_reports(reports)
{
    AddPath(U8("cgi-bin/qvtrennavar/KIVMirrorRequest.exe"));
    // A report is a full pass over the state database: one at a time unless the operator allows more.
    m_threadLimit = ConfigurationNumber(cConfigurationClient, U8("HTTPServer"), U8("ThreadLimit"),
                                        U8("KIVMirrorRequest"), cDefaultMirrorThreadLimit)
                        .value;
}

void KIVMirrorRequestPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    try {
        KIVMirrorRequestOut(*channel, m_settings, m_cache, m_manager, m_reports);
    } catch (...) {
        // Database and file errors name paths: the detail goes to the log, the requester gets a fixed text.
        channel->LogError(EncodingCast<UTF8>(kComponent), (MakeUString(U8("Error:\n")) + MakeDiagnosticMessage()).Ref());
        if (!channel->ResponseStarted())
            StartReceiveAndEnd(channel->Response(), PlainTextHTTPResponse(500, View(cFailureBody)));
    }
}

void KIVMirrorRequestOut(HTTPPlugInInterface& channel, const DownloadSettingsProvider& settings,
                         const DownloadCache& cache, ServiceDownloadManager& manager,
                         const DownloadMirrorReportSource& reports)
{
    static const TokenTable<Handler> commands(kCommands);
    const std::string key = CommandKey(channel.Parameters()->url);
    const Handler* found = commands.LookFor(ConstData(key.data(), key.size()));
    const Handler handler = found != nullptr ? *found : commands.Default();
    try {
        handler(channel, settings, cache, manager, reports);
    } catch (const MirrorDownloadError& error) {
        SendConfigurationMessage(channel, error.uwhat(), error.Code());
        channel.LogError(EncodingCast<UTF8>(kComponent), error.uwhat());
    }
}

void SendConfigurationMessage(HTTPPlugInInterface& channel, const UStringRef<UTF8>& message,
                              KIVMirrorDownloadState code)
{
    const std::string body = "<HTML><HEAD>\r\n<TITLE>Configuration message</TITLE>\r\n</HEAD><BODY>\r\n<P>\r\n" +
                             Escaped(message) + "\r\n</BODY></HTML>\r\n";
    const std::string codeText = Decimal(code);
    StartReceiveAndEnd(channel.Response(), HTTPResponse(200, View(body))
                                               .Header(U8("Content-Type"), U8("text/html"))
                                               .Header(U8("x-kiv-download-mirror-status"), View(codeText)));
}

std::string MirrorLinkBase(const URL& requestURL)
{
    const std::vector<std::string> segments = PathSegments(requestURL);
    std::string base;
    if (segments.empty()) return base;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) base += "/" + segments[i];
    if (EqualIgnoringCase(View(segments.back()), U8("kivmirrorrequest.exe"))) base += "/" + segments.back();
    return base;
}

void WriteActionEntry(std::string& body, const std::string& linkBase, const DownloadMirrorActionStatus& status)
{
    body += "<P>Action: " + Decimal(status.actionID);
    if (status.state == DownloadMirrorActionStatus::Failed && !linkBase.empty()) {
        body += " <A HREF=\"";
        if (linkBase[0] != '/') body += "/";
        body += Escaped(View(linkBase)) + "/-retry?id=" + Decimal(status.actionID) + "\">Retry Mirror Request</A>";
    }
    if (status.state == DownloadMirrorActionStatus::InProgress) {
        body += status.isActive ? " downloading" : " waiting for retry";
        if (status.date.Microseconds() != 0) {
            const USAsciiStringOfCapacity<31> date = TimeToText(status.date, TimeZone::Local());
            body += " " + std::string(ConstData(date).Chars(), ConstData(date).Length());
        }
    }
    uint32_t number = 0;
    for (const DownloadMirrorDownload& download : status.downloads) {
        body += "<br>url " + Decimal(++number);
        if (!download.bytesDownloaded.IsNull() && !download.totalBytes.IsNull())
            body += " " + Decimal(download.bytesDownloaded.Value()) + " bytes of " + Decimal(download.totalBytes.Value());
        body += ": ";
        if (!download.target.GetURL().IsNull()) body += Escaped(download.target.GetURL().Value().UTextWithFragment());
    }
    // A pending action's text says why its downloads wait (a parent that could not be asked).
    if ((status.state == DownloadMirrorActionStatus::Failed || status.state == DownloadMirrorActionStatus::Pending) &&
        status.error.Ref().SizeInUnits() != 0)
        body += "<br>Error Status: " + Escaped(status.error.Ref());
}

std::string HTMLDownloadReport(std::vector<DownloadMirrorActionStatus> report, const std::string& linkBase)
{
    std::stable_sort(report.begin(), report.end(), DownloadMirrorStatusLess());
    std::string body =
        "<HTML><HEAD>\r\n<TITLE>Download Status Report</TITLE>\r\n</HEAD><BODY>\r\n"
        "<P><BIG><DIV ALIGN=CENTER>Download Status Report</DIV></BIG>\r\n"
        "<STYLE TYPE=\"text/css\">\r\n<!--\r\n.indented {\r\npadding-left: 20pt;\r\npadding-right: 20pt;\r\n}\r\n-->\r\n"
        "</STYLE>\r\n";
    std::vector<const DownloadMirrorActionStatus*> failed, ready, active, waiting, pending;
    for (const DownloadMirrorActionStatus& action : report) {
        switch (action.state) {
        case DownloadMirrorActionStatus::Failed: failed.push_back(&action); break;
        case DownloadMirrorActionStatus::Ready: ready.push_back(&action); break;
        case DownloadMirrorActionStatus::InProgress: (action.isActive ? active : waiting).push_back(&action); break;
        case DownloadMirrorActionStatus::Pending: pending.push_back(&action); break;
        }
    }
    active.insert(active.end(), waiting.begin(), waiting.end());
    WriteSection(body, "Failed:", failed, linkBase);
    WriteSection(body, "Ready:", ready, linkBase);
    WriteSection(body, "In process:", active, linkBase);
    WriteSection(body, "Pending:", pending, linkBase);
    body += "</BODY></HTML>";
    return body;
}

std::string XMLDownloadReport(const std::vector<DownloadMirrorActionStatus>& report)
{
    std::string xml;
    StringTextReceiver out(xml);
    XMLWriter writer(out, XMLWriter::Indented);
    writer.BeginDocument(XMLWriter::DeclareEncoding);
    writer.BeginElement(U8("DownloadReport"));
    for (const DownloadMirrorActionStatus& action : report) XMLSave(writer, U8("ActionDownload"), action);
    writer.EndElement();
    writer.EndDocument(XMLWriter::NoFinalLineFeed);
    return xml;
}
