// An HTTP request from a client: the head read by the server's connection reader once from bytes already
// at hand and once from a socket in the input's cuts, with the same outcome; then, for a complete head,
// the query and the body's form parameters as a plug-in reads them.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "core/IPAddressText.h"
#include "formats/URLInfo.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/ReadingHTTPConnection.h"

namespace {

// Feeds one request to the server's connection reader over a local socket pair and compares what
// it made of the uncut and the cut input. ReadHead drives the reader and Describe copies the
// result into an Outcome, whose strings stay valid after the reader is gone. When the uncut run
// completes a head, ReadParameters uses that Outcome to parse the query and the form body. The
// logger discards its messages.
class QuietLogger : public HTTPServerLogger {
public:
    void Critical(const UStringRef<UTF8>&) override {}
    void Debug(const UStringRef<UTF8>&) override {}
    void AuditSSL(const UStringRef<UTF8>&) override {}
};

// Built on the first call and kept for the life of the process, so the references handed to each
// connection stay valid.
const HTTPServerConfiguration& Configuration()
{
    static const HTTPServerConfiguration configuration = [] {
        HTTPServerConfiguration c;
        c.SetDefaults();
        return c;
    }();
    return configuration;
}

// Only log is compared between the runs. The other fields feed ReadParameters, and body is filled
// only by the uncut run.
struct Outcome {
    std::string log;
    std::string body;
    std::string contentType;
    std::string url;
    bool complete = false;
};

void Describe(const ReadingHTTPConnection& reader, Outcome& outcome)
{
    outcome.complete = reader.IsHeadComplete();
    // Logged before the completeness test, so for an unfinished head the runs must still agree on
    // whether the reader is done.
    outcome.log += reader.IsDone() ? "done " : "waiting ";
    if (!outcome.complete)
        return;
    const HTTPRequestParameters& request = reader.Request();
    outcome.url = HTTPText::Std(request.url.UTextWithFragment());
    outcome.log += HTTPText::Std(request.method.Name()) + " " + outcome.url + "\n";
    for (auto header = request.headers.begin(); header != request.headers.end(); ++header)
        outcome.log += HTTPText::Std(header.Name()) + ": " + HTTPText::Std(header.Value()) + "\n";
    outcome.contentType = HTTPText::Std(request.headers.ValueOrEmpty(U8("Content-Type")));
}

Outcome ReadHead(fuzz::CutInput input)
{
    Outcome outcome;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    QuietLogger logger;
    // Uncut, the input is what the server hands a kept-alive connection: the bytes left over from the last
    // request (at most one receive buffer) followed by whole-buffer socket reads.
    const bool whole = input.longest == 0;
    // An input of two buffers and 10 bytes has one buffer at hand, then gets one full write and
    // one of 10 bytes. A cut input has nothing at hand and comes entirely through the socket.
    const size_t starting = whole ? std::min<size_t>(input.size, HTTPRequestParameters::cReceiveBufferSize) : 0;
    ConnectedSocket connection(AutoSOCKET(pair[0]), nullptr, TextToIPAddress(ConstData("127.0.0.1")), Configuration());
    ReadingHTTPConnection reader(std::move(connection), Configuration(), logger, TimeMark(),
                                 ConstData(input.payload, input.payload + starting));
    // Writes a piece and reads at once on the same thread, as nobody else would empty the socket.
    // Pieces after the reader is done are dropped, and a short write aborts because the reader
    // would miss bytes.
    const auto send = [&](const uint8_t* p, size_t n) {
        if (reader.IsDone())
            return;
        if (::write(pair[1], p, n) != static_cast<ssize_t>(n))
            std::abort();
        reader.Read(TimeMark());
    };
    try {
        // These bytes come first in the stream, so they must be processed before anything is read
        // from the socket.
        if (reader.HasStartingData())
            reader.ProcessStartingData();
        if (whole) {
            for (size_t at = starting; at < input.size; at += HTTPRequestParameters::cReceiveBufferSize)
                send(input.payload + at, std::min<size_t>(input.size - at, HTTPRequestParameters::cReceiveBufferSize));
        } else {
            fuzz::ForEachPiece(input, send);
        }
        Describe(reader, outcome);
        if (whole && outcome.complete) {
            // What the reader received beyond the head. It is copied because the reader ends with
            // this function.
            const ConstBufferMaster& rest = reader.Request().remainingData;
            outcome.body.assign(reinterpret_cast<const char*>(rest.position), rest.Left());
        }
    } catch (const DebuggableException& e) {
        // Replaces anything logged so far, and clearing complete keeps the caller from using
        // half-filled fields.
        outcome.log = std::string("error ") + typeid(e).name();
        outcome.complete = false;
    }
    ::close(pair[1]);
    return outcome;
}

// Takes parameters from the URL first, then from the body under its content type. Results are
// dropped and a DebuggableException is an accepted outcome.
void ReadParameters(const Outcome& head)
{
    try {
        CGIParameterMgr parameters{URL(HTTPText::Ref(head.url))};
        parameters.SetParamsFromString(HTTPText::Ref(head.body), HTTPText::Ref(head.contentType));
        for (const auto& parameter : parameters.Parameters())
            parameters.GetSingleValueStringIfExists(parameter.first.Ref());
        parameters.ConstructURL();
        parameters.GetURL();
    } catch (const DebuggableException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    const Outcome first = ReadHead(whole);
    // With longest at 0 the cut input is the uncut one, and a second run would only repeat the
    // first.
    if (cut.longest != 0)
        fuzz::SameOutcome(first.log, ReadHead(cut).log);
    if (first.complete)
        ReadParameters(first);
    return 0;
}
