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
#include "registration/HeldBodiesBudget.h"
#include "text/UStringRefIgnoringCase.h"

namespace {

// Takes bytes from the held bodies' budget for what is being parsed; a body the budget cannot hold is refused.
void Reserve(BudgetReservation* reservation, uint64_t bytes)
{
    if (reservation != nullptr && !reservation->TryAdd(bytes))
        throw NotificationBodyTooLarge(U8("The bodies being read hold all the memory they may."));
}

// Passes the parser's events on, refusing documents nested deeper than the bound; with a reservation, every
// value and key made is reserved before the tree grows by it.
class DepthLimiter : public JSONReceiver {
public:
    DepthLimiter(JSONReceiver& next, BudgetReservation* reservation) : m_next(next), m_reservation(reservation) {}
    void BeginDocument() override { m_next.BeginDocument(); }
    void EndDocument() override { m_next.EndDocument(); }
    void BeginObject() override { Deeper(); Node(); m_next.BeginObject(); }
    void EndObject() override { --m_depth; m_next.EndObject(); }
    void BeginArray() override { Deeper(); Node(); m_next.BeginArray(); }
    void EndArray() override { --m_depth; m_next.EndArray(); }
    void BeginKey() override { Node(); m_next.BeginKey(); }
    void EndKey() override { m_next.EndKey(); }
    void BeginString() override { Node(); m_next.BeginString(); }
    void EndString() override { m_next.EndString(); }
    void Receive(const UStringRef<UTF8>& text) override { m_next.Receive(text); }
    void ReceiveInteger(long long value) override { Node(); m_next.ReceiveInteger(value); }
    void ReceiveUnsignedInteger(unsigned long long value) override { Node(); m_next.ReceiveUnsignedInteger(value); }
    void ReceiveFloatingPoint(long double value) override { Node(); m_next.ReceiveFloatingPoint(value); }
    void ReceiveBool(bool value) override { Node(); m_next.ReceiveBool(value); }
    void ReceiveNull() override { Node(); m_next.ReceiveNull(); }

private:
    void Deeper()
    {
        if (++m_depth > cMaxJSONBodyDepth)
            throw InvalidJSON();
    }
    void Node() { Reserve(m_reservation, cJSONNodeCost); }
    JSONReceiver& m_next;
    BudgetReservation* m_reservation;
    uint32_t m_depth = 0;
};

// The UTF-8 text into the parser, counted against the size bound.
class BoundedParserFeed : public DataReceiver {
public:
    explicit BoundedParserFeed(BudgetReservation* reservation = nullptr)
        : m_limiter(m_maker, reservation), m_text(m_parser(m_limiter)), m_reservation(reservation)
    {
    }
    using DataReceiver::Receive;
    void Start() override { m_text.Start(UTF8()); }
    void Receive(ConstData data) override
    {
        m_bytes += data.Length();
        if (m_bytes > cMaxJSONBodyBytes)
            throw NotificationBodyTooLarge();
        Reserve(m_reservation, data.Length());
        m_text.Receive(ConstArrayOf<uint8_t>(data.Start(), data.Length()));
    }
    void ReceiveEnd() override { m_text.ReceiveEnd(); }
    SharingPtr<JSONValue> Result() const { return m_maker.Result(); }

private:
    JSONValueMaker m_maker;
    DepthLimiter m_limiter;
    JSONParser m_parser;
    UTextReceiver<UTF8>& m_text;
    BudgetReservation* m_reservation;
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

SharingPtr<JSONValue> TryParseJSONBody(HTTPPlugInInterface& channel, BudgetReservation* reservation)
{
    const bool deflated =
        EqualIgnoringCase(channel.Parameters()->headers.ValueOrEmpty(U8("Content-Encoding")), U8("deflate"));
    BoundedParserFeed feed(reservation);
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
    // Outlives the tree: the share goes back once the tree is gone.
    BudgetReservation reservation(HeldBodiesBudget());
    try {
        if (channel.GetContentLength() > cMaxJSONBodyBytes)
            throw NotificationBodyTooLarge();
        const SharingPtr<JSONValue> value = TryParseJSONBody(channel, &reservation);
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
