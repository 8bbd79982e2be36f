#include "notify/TryParseJSONBody.h"

#include "core/Buffer.h"
#include "formats/JSONExceptions.h"
#include "formats/JSONParser.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/ZlibFilter.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

// Passes the parser's events on, refusing documents nested deeper than the bound.
class DepthLimiter : public JSONReceiver {
public:
    explicit DepthLimiter(JSONReceiver& next) : m_next(next) {}
    void BeginDocument() override { m_next.BeginDocument(); }
    void EndDocument() override { m_next.EndDocument(); }
    void BeginObject() override { Deeper(); m_next.BeginObject(); }
    void EndObject() override { --m_depth; m_next.EndObject(); }
    void BeginArray() override { Deeper(); m_next.BeginArray(); }
    void EndArray() override { --m_depth; m_next.EndArray(); }
    void BeginKey() override { m_next.BeginKey(); }
    void EndKey() override { m_next.EndKey(); }
    void BeginString() override { m_next.BeginString(); }
    void EndString() override { m_next.EndString(); }
    void Receive(const UStringRef<UTF8>& text) override { m_next.Receive(text); }
    void ReceiveInteger(long long value) override { m_next.ReceiveInteger(value); }
    void ReceiveUnsignedInteger(unsigned long long value) override { m_next.ReceiveUnsignedInteger(value); }
    void ReceiveFloatingPoint(long double value) override { m_next.ReceiveFloatingPoint(value); }
    void ReceiveBool(bool value) override { m_next.ReceiveBool(value); }
    void ReceiveNull() override { m_next.ReceiveNull(); }

private:
    void Deeper()
    {
        if (++m_depth > cMaxJSONBodyDepth)
            throw InvalidJSON();
    }
    JSONReceiver& m_next;
    uint32_t m_depth = 0;
};

// The UTF-8 text into the parser, counted against the size bound.
class BoundedParserFeed : public DataReceiver {
public:
    BoundedParserFeed() : m_limiter(m_maker), m_text(m_parser(m_limiter)) {}
    using DataReceiver::Receive;
    void Start() override { m_text.Start(UTF8()); }
    void Receive(ConstData data) override
    {
        m_bytes += data.Length();
        if (m_bytes > cMaxJSONBodyBytes)
            throw NotificationBodyTooLarge();
        m_text.Receive(ConstArrayOf<uint8_t>(data.Start(), data.Length()));
    }
    void ReceiveEnd() override { m_text.ReceiveEnd(); }
    SharingPtr<JSONValue> Result() const { return m_maker.Result(); }

private:
    JSONValueMaker m_maker;
    DepthLimiter m_limiter;
    JSONParser m_parser;
    UTextReceiver<UTF8>& m_text;
    uint64_t m_bytes = 0;
};

}  // namespace

SharingPtr<JSONValue> ParseBoundedJSON(ConstData bytes, bool deflated)
{
    BoundedParserFeed feed;
    ZlibDecompressingDataMaker inflater;
    DataReceiver& first = deflated ? inflater(feed) : static_cast<DataReceiver&>(feed);
    first.Start();
    first.Receive(bytes);
    first.ReceiveEnd();
    return feed.Result();
}

SharingPtr<JSONValue> TryParseJSONBody(HTTPPlugInInterface& channel)
{
    const bool deflated =
        EqualIgnoringCase(channel.Parameters()->headers.ValueOrEmpty(U8("Content-Encoding")), U8("deflate"));
    BoundedParserFeed feed;
    ZlibDecompressingDataMaker inflater;
    DataReceiver& first = deflated ? inflater(feed) : static_cast<DataReceiver&>(feed);
    first.Start();
    uint8_t piece[4096];
    uint64_t received = 0;
    while (!channel.Finished()) {
        Buffer out(piece, piece + sizeof piece);
        channel >> out;
        const unsigned n = static_cast<unsigned>(out.position - piece);
        received += n;
        first.Receive(ConstData(piece, piece + n));
    }
    if (received == 0)
        return SharingPtr<JSONValue>();
    first.ReceiveEnd();
    return feed.Result();
}

namespace {

// Inside the handler of the failure. The line is the one the plug-in framework writes for a request it
// resets, so what watches the log for failed requests sees these too.
void Refuse(HTTPPlugInInterface& channel, const UStringRef<UTF8>& plugIn, HTTP::StatusCode status)
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8(""))
            << "Uncaught exception in plugin " << plugIn << " with client "
            << HTTPText::Ref(HTTPText::AddressText(channel.Parameters()->clientAddress)) << ": "
            << MakeDiagnosticMessage().Ref();
    // The connection ends with this answer: what is left of the body is no request of its own.
    channel.Parameters()->closeAfterResponse = true;
    StartReceiveAndEnd(channel.Response(), HTTPResponse(status, U8("")));
}

}  // namespace

bool ReadJSONBody(HTTPPlugInInterface& channel, const UStringRef<UTF8>& plugIn,
                  const std::function<void(const SharingPtr<JSONValue>&)>& read)
{
    try {
        if (channel.GetContentLength() > cMaxJSONBodyBytes)
            throw NotificationBodyTooLarge();
        const SharingPtr<JSONValue> value = TryParseJSONBody(channel);
        if (!value)
            throw NoJSONValue();
        read(value);
        return true;
    } catch (const HTTPPlugInAbortException&) {
        throw;
    } catch (const HTTPPlugInTimeoutException&) {
        throw;
    } catch (const NotificationBodyTooLarge&) {
        Refuse(channel, plugIn, 413);
    } catch (const DebuggableException&) {
        Refuse(channel, plugIn, 400);
    }
    return false;
}
