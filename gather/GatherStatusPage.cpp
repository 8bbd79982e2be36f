/*
 * Builds a complete HTTP answer, head and HTML body, as one string and writes it to the client in
 * a single call followed by a flush. The numeric status appears twice, in parentheses at the end
 * of the body and in a header of its own, so it can be read even where the status line says 200.
 */
#include "gather/GatherStatusPage.h"

#include "http/server/plugin/ClientWriter.h"
#include "http/server/HTTPText.h"
#include "core/ConstData.h"
#include "text/time/TimeObject.h"
#include "text/time/TimeText.h"

namespace {

const char kVersionHead[] = "<HTML><HEAD>\r\n<TITLE> Configuration </TITLE>\r\n</HEAD><BODY>\r\n<H1>Version</H1>\r\n<P>\r\n";
const char kProblemHead[] =
    "<HTML><HEAD>\r\n<TITLE> Configuration problem</TITLE>\r\n</HEAD><BODY>\r\n<H1>Error providing site "
    "directory.</H1>\r\nThe requested Lusk site cannot be serviced by this server.<P>\r\n";

}  // namespace

std::string GatherAnswerDate()
{
    return HTTPText::Std(ConstData(TimeToText(NowGMT())));
}

std::string GatherStatusPageText(bool isTavrixAgent, int32_t status, const std::string& text)
{
    // The body is finished before the head because Content-Length needs its size in bytes.
    const std::string body = std::string(status == GatherPageStatus::Version ? kVersionHead : kProblemHead) + text +
                             "(" + std::to_string(status) + ")\r\n</BODY></HTML>\r\n";
    const std::string date = GatherAnswerDate();
    // With status 7 a product peer gets 404 and a browser gets 200; with status 1 both get 200.
    std::string page = isTavrixAgent && status != GatherPageStatus::Version ? "HTTP/1.1 404\r\n" : "HTTP/1.1 200\r\n";
    page += "Date: " + date +
            "\r\nMIME-Version: 1.0\r\nExpires: 0\r\nPragma: no-cache\r\nCache-Control: private\r\n"
            "Cache-Control: no-cache\r\nContent-Type: text/html\r\n"
            "Strict-Transport-Security: max-age=31536000; includeSubDomains\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nx-kiv-gather-mirror-status: " + std::to_string(status) + "\r\n\r\n";
    return page + body;
}

void WriteGatherStatusPage(ClientWriter& out, bool isTavrixAgent, int32_t status, const std::string& text)
{
    out.WriteClient(HTTPText::Ref(GatherStatusPageText(isTavrixAgent, status, text)));
    out.Flush();
}

void WriteGatherStatusPage(ClientWriter& out, bool isTavrixAgent, int32_t status, const UStringRef<UTF8>& text)
{
    // The conversion to std::string selects the other overload, so this call does not recurse.
    WriteGatherStatusPage(out, isTavrixAgent, status, HTTPText::Std(text));
}
