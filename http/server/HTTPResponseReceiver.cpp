/*
 * Carries HTTP messages as events: Start, then StartField, a value stream and EndField for each
 * field, then StartBody, a body stream and ReceiveEnd. Sources such as StartReceiveAndEnd and
 * PutAllFields push these events from stored headers or raw header text, and the receivers turn
 * them into wire text, collect them, or copy them to two places. The data receivers returned are
 * mostly members that are reused, so one field or body stream must end before the next begins.
 * Receivers are bound by operator() to objects held by pointer, which must outlive the events.
 */
#include "http/server/HTTPResponseReceiver.h"

#include <algorithm>
#include <cstring>

#include "core/Ascii.h"
#include "core/LineMaker.h"
#include "core/StartReceiveAndEnd.h"
#include "formats/MessageMaker.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"

namespace {

ConstData Bytes(const UStringRef<UTF8>& t) { return ConstData(t.begin(), t.begin() + t.SizeInUnits()); }

// Digits are taken from the low end and put in front, so 1024 gives "400". The loop runs once even
// for zero, which gives "0" and not an empty string.
std::string Hex(uint64_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[n & 15]);
        n >>= 4;
    } while (n);
    return s;
}

}  // namespace

HTTPResponseReceiver& HTTPResponseReceiver::Ignore()
{
    // Allocated once and never deleted, so other static objects can still use it while the program
    // shuts down.
    static HTTPResponseReceiver* ignore = new HTTPResponseReceiver;
    return *ignore;
}

DataReceiver& HeadersToResponse::StartField(uint64_t, ConstData name)
{
    return m_receiver.StartField(UStringRef<UTF8>(name.begin(), name.end()));
}

DataReceiver& HeadersToRequest::StartField(uint64_t, ConstData name)
{
    return m_receiver.StartField(UStringRef<UTF8>(name.begin(), name.end()));
}

void HTTPDataTee2::Start()
{
    m_a->Start();
    m_b->Start();
}

void HTTPDataTee2::Receive(ConstData data)
{
    m_a->Receive(data);
    m_b->Receive(data);
}

void HTTPDataTee2::ReceiveEnd()
{
    m_a->ReceiveEnd();
    m_b->ReceiveEnd();
}

// Sends the buffered bytes and the new data as one chunk: 1000 buffered and 100 new bytes go out
// under the size line "44c". A size of zero would mean the end of the body, so callers must have
// at least one byte to send.
void HTTPResponseChunker::WriteChunk(ConstData data)
{
    const uint64_t size = uint64_t(m_used) + data.Length();
    const std::string head = Hex(size) + "\r\n";
    m_output->Receive(HTTPText::Bytes(head));
    if (m_used) m_output->Receive(ConstData(m_buffer, m_buffer + m_used));
    if (!data.IsEmpty()) m_output->Receive(data);
    m_output->Receive(ConstData("\r\n"));
    m_used = 0;
}

void HTTPResponseChunker::Receive(ConstData data)
{
    // The strict comparison keeps m_used below cBufferSize, so the subtraction never reaches zero
    // and empty data never becomes a chunk. With 1000 bytes held, 23 more are buffered, while 24
    // go out at once as a chunk of 1024.
    if (data.Length() < cBufferSize - m_used) {
        std::memcpy(m_buffer + m_used, data.Start(), data.Length());
        m_used += data.Length();
        return;
    }
    WriteChunk(data);
}

void HTTPResponseChunker::ReceiveEnd()
{
    // With an empty buffer this would write a zero-size chunk and so end the body twice.
    if (m_used) WriteChunk(ConstData());
    m_output->Receive(ConstData("0\r\n\r\n"));
}

void HTTPResponseWriter::Counter::Receive(ConstData data)
{
    const uint64_t n = data.Length();
    // Stays at the largest value instead of wrapping, so a huge body never looks shorter than its
    // declared length.
    count = count + n < count ? ~uint64_t(0) : count + n;
}

// Sets the target and the flag only after a clean parse; an empty, non-numeric or overflowing
// value leaves both as they were.
void HTTPResponseWriter::LengthParser::ReceiveEnd()
{
    uint64_t value = 0;
    bool digit = false, bad = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (c < '0' || c > '9') {
            bad = true;
            break;
        }
        const uint64_t next = value * 10 + uint64_t(c - '0');
        // Detects overflow, as a wrapped result no longer divides back to the old value: the last
        // digit of 18446744073709551616 makes next 0, and 0 / 10 is not 1844674407370955161.
        if (next / 10 != value) {
            bad = true;
            break;
        }
        value = next;
        digit = true;
    }
    if (digit && !bad) {
        *target = value;
        *valid = true;
    }
}

// Resets what belongs to a single response, so one writer can serve several in turn. The
// AnnounceClose setting is kept. Chunked is the assumption until a Content-Length field arrives.
HTTPResponseReceiver& HTTPResponseWriter::operator()(DataReceiver& output)
{
    m_output = &output;
    m_started = m_finished = false;
    m_chunked = true;
    m_connectionGiven = false;
    m_declaredValid = false;
    m_declaredLength = 0;
    m_counter.count = 0;
    m_appender.output = &output;
    m_lengthParser.target = &m_declaredLength;
    m_lengthParser.valid = &m_declaredValid;
    return *this;
}

// The output is null before operator() and again after ReceiveEnd, so a late event throws too.
void HTTPResponseWriter::Require() const
{
    if (!m_output) throw HTTPWriterOutputCannotBeNull();
}

void HTTPResponseWriter::Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason)
{
    Require();
    // Set before the first byte goes out, so ResponseStarted is true even if the output throws.
    m_started = true;
    m_output->Start();
    const std::string line = "HTTP/1.1 " + std::to_string(status) + " " + HTTPText::Std(reason) + "\r\n";
    Put(HTTPText::Bytes(line));
}

DataReceiver& HTTPResponseWriter::StartField(const UStringRef<UTF8>& name)
{
    Require();
    Put(Bytes(name));
    Put(ConstData(": "));
    if (HTTPText::EqualIgnoringCase(HTTPText::View(name), "Connection")) m_connectionGiven = true;
    // The field's presence alone turns chunking off, whether or not its value parses. The value
    // goes both to the wire and to the parser, which ReceiveEnd relies on.
    if (HTTPText::EqualIgnoringCase(HTTPText::View(name), "Content-Length")) {
        m_chunked = false;
        return m_fieldTee(m_appender, m_lengthParser);
    }
    return m_appender;
}

void HTTPResponseWriter::EndField()
{
    Require();
    Put(ConstData("\r\n"));
}

// The framing can be settled only here, once all fields have been seen. Both added fields must
// precede the empty line that closes the head.
DataReceiver& HTTPResponseWriter::StartBody()
{
    Require();
    if (m_chunked) Put(ConstData("Transfer-Encoding: chunked\r\n"));
    if (m_announceClose && !m_connectionGiven) Put(ConstData("Connection: close\r\n"));
    Put(ConstData("\r\n"));
    return Body();
}

DataReceiver& HTTPResponseWriter::Body()
{
    // The counter sits behind the chunker, so for a chunked body it counts framing as well;
    // ReceiveEnd uses the count only when a length was declared.
    m_bodyTee(m_appender, m_counter);
    if (m_chunked) return m_chunker(m_bodyTee);
    return m_bodyTee;
}

// Gives the body stream without writing the head's end again; before Start there is no response to
// continue, so the bytes are dropped.
DataReceiver& HTTPResponseWriter::Resume()
{
    if (m_started) return Body();
    return DataReceiver::Ignore();
}

void HTTPResponseWriter::ReceiveEnd()
{
    // A second call does nothing.
    if (!m_output) return;
    m_output->ReceiveEnd();
    m_output = nullptr;
    // With a declared length of 10 and only 7 bytes passed, the response does not count as
    // finished; nor does it when the length was unreadable.
    m_finished = m_chunked || (m_declaredValid && m_counter.count >= m_declaredLength);
}

HTTPResponseReceiver& HTTPResponseMaker::operator()(HTTPResponseReceiver& downstream, HTTPResponse& target)
{
    m_downstream = &downstream;
    m_target = &target;
    return *this;
}

HTTPResponseReceiver& HTTPResponseMaker::operator()(HTTPResponse& target)
{
    return (*this)(HTTPResponseReceiver::Ignore(), target);
}

void HTTPResponseMaker::Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason)
{
    m_name.clear();
    m_value.text.clear();
    m_body.text.clear();
    m_target->status = status;
    // The reason phrase stands in as the body until ReceiveEnd replaces it with the collected
    // bytes, even if there are none.
    m_target->body = HTTPText::Std(reason);
    m_downstream->Start(status, reason);
}

DataReceiver& HTTPResponseMaker::StartField(const UStringRef<UTF8>& name)
{
    m_name = HTTPText::Std(name);
    m_value.text.clear();
    // The name is kept until EndField, since the value may arrive in several pieces.
    return m_tee(m_value, m_downstream->StartField(name));
}

void HTTPResponseMaker::EndField()
{
    m_target->Header(HTTPText::Ref(m_name), HTTPText::Ref(m_value.text));
    m_downstream->EndField();
    m_name.clear();
    m_value.text.clear();
}

void HTTPResponseMaker::BodyCollector::Receive(ConstData data)
{
    // Subtracting avoids the overflow that adding the lengths could cause. With a limit of 100 and
    // 90 bytes held, 10 more pass and 11 throw.
    if (data.Length() > BodySizeLimit() - text.size()) throw HTTPBodySizeLimitReached();
    text.append(data.Chars(), data.Length());
}

// The collector comes first in the tee, so a piece that breaks the limit throws before downstream
// gets it.
DataReceiver& HTTPResponseMaker::StartBody() { return m_tee(m_body, m_downstream->StartBody()); }

void HTTPResponseMaker::ReceiveEnd()
{
    m_target->body = m_body.text;
    m_downstream->ReceiveEnd();
}

HTTPResponseReceiver& HTTPResponseTee2::operator()(HTTPResponseReceiver& a, HTTPResponseReceiver& b)
{
    m_a = &a;
    m_b = &b;
    return *this;
}

void HTTPResponseTee2::Start(HTTP::StatusCode status, const UStringRef<UTF8>& reason)
{
    m_a->Start(status, reason);
    m_b->Start(status, reason);
}

DataReceiver& HTTPResponseTee2::StartField(const UStringRef<UTF8>& name)
{
    // Separate statements fix the order; as arguments of one call, the two could be evaluated
    // either way round.
    DataReceiver& first = m_a->StartField(name);
    DataReceiver& second = m_b->StartField(name);
    return m_tee(first, second);
}

void HTTPResponseTee2::EndField()
{
    m_a->EndField();
    m_b->EndField();
}

DataReceiver& HTTPResponseTee2::StartBody()
{
    DataReceiver& first = m_a->StartBody();
    DataReceiver& second = m_b->StartBody();
    return m_tee(first, second);
}

void HTTPResponseTee2::ReceiveEnd()
{
    m_a->ReceiveEnd();
    m_b->ReceiveEnd();
}

void PutEntireField(HTTPResponseReceiver& receiver, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    StartReceiveAndEnd(receiver.StartField(name), Bytes(value));
    receiver.EndField();
}

void PutEntireField(HTTPRequestReceiver& receiver, const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    StartReceiveAndEnd(receiver.StartField(name), Bytes(value));
    receiver.EndField();
}

void PutAllFields(HTTPResponseReceiver& receiver, const HTTPHeaders& headers)
{
    for (auto i = headers.begin(); i != headers.end(); ++i) PutEntireField(receiver, i.Name(), i.Value());
}

void PutAllFields(HTTPRequestReceiver& receiver, const HTTPHeaders& headers)
{
    for (auto i = headers.begin(); i != headers.end(); ++i) PutEntireField(receiver, i.Name(), i.Value());
}

namespace {

// Bytes pass from LineMaker to MessageMaker to the receiver, all before this returns, so the
// parsers can live on the stack.
void ParseInto(MessageReceiver& receiver, const UStringRef<UTF8>& raw)
{
    MessageMaker header(receiver);
    LineMaker lines(header);
    lines.Start();
    lines.Receive(Bytes(raw));
    lines.ReceiveEnd();
}

// A name this long or longer is skipped by the general parser with its value.
constexpr size_t cPlainNameLimit = 48;

// Whether every header line up to the empty line is "name: value" ended by CR LF, with no fold, no other line
// break and a name under the limit: the shape of nearly every head, whose fields PutPlainFields gives in one pass.
// Each line is searched with memchr, a word at a time, rather than byte by byte.
bool IsPlainHead(const unsigned char* p, const unsigned char* end)
{
    while (p != end) {
        // The empty line ends the head, and nothing after it is examined. A text that stops after
        // a complete line, with no empty line, is plain too.
        if (*p == '\r') return end - p >= 2 && p[1] == '\n';
        // A leading blank marks a fold, which continues the previous value.
        if (*p == ' ' || *p == '\t') return false;
        const auto* q = static_cast<const unsigned char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
        if (q == nullptr || end - q < 2 || q[1] != '\n') return false;
        const size_t line = static_cast<size_t>(q - p);
        if (std::memchr(p, '\n', line) != nullptr) return false;
        // The first colon, within the name's limit.
        if (std::memchr(p, ':', std::min(line, cPlainNameLimit)) == nullptr) return false;
        p = q + 2;
    }
    return true;
}

// The events the general parser gives for a plain head: each name lowercased, its value without the blanks
// after the colon.
void PutPlainFields(HTTPResponseReceiver& receiver, const UStringRef<UTF8>& raw)
{
    const unsigned char* p = raw.begin();
    const unsigned char* const end = raw.end();
    unsigned char name[cPlainNameLimit];
    while (p != end && *p != '\r') {
        // Found for certain: IsPlainHead saw both.
        const auto* colon = static_cast<const unsigned char*>(
            std::memchr(p, ':', std::min(cPlainNameLimit, static_cast<size_t>(end - p))));
        const auto* lineEnd =
            static_cast<const unsigned char*>(std::memchr(colon, '\r', static_cast<size_t>(end - colon)));
        // At most 47, because the colon lies within the first 48 bytes, so the name fits its
        // buffer.
        const size_t length = static_cast<size_t>(colon - p);
        for (size_t i = 0; i < length; ++i) name[i] = Ascii::lowercaseTable[p[i]];
        // The name points into a buffer that the next line overwrites, so a receiver that needs it
        // later must copy it.
        DataReceiver& value = receiver.StartField(UStringRef<UTF8>(name, name + length));
        value.Start();
        const unsigned char* v = colon + 1;
        while (v != lineEnd && (*v == ' ' || *v == '\t')) ++v;
        // An empty value gives Start and ReceiveEnd with no Receive between them.
        if (v != lineEnd) value.Receive(ConstData(v, lineEnd));
        value.ReceiveEnd();
        receiver.EndField();
        p = lineEnd + 2;
    }
}

}  // namespace

void PutAllFields(HTTPResponseReceiver& receiver, const UStringRef<UTF8>& raw)
{
    // The whole head is checked before the first event, so falling back to the general parser
    // never repeats a field.
    if (IsPlainHead(raw.begin(), raw.end()))
        PutPlainFields(receiver, raw);
    else
        PutParsedFields(receiver, raw);
}

void PutAllFields(HTTPRequestReceiver& receiver, const UStringRef<UTF8>& raw)
{
    HeadersToRequest adapter(receiver);
    ParseInto(adapter, raw);
}

void PutParsedFields(HTTPResponseReceiver& receiver, const UStringRef<UTF8>& raw)
{
    HeadersToResponse adapter(receiver);
    ParseInto(adapter, raw);
}

void StartReceiveAndEnd(HTTPResponseReceiver& receiver, HTTP::StatusCode status, const UStringRef<UTF8>& reason,
                        const HTTPHeaders& headers, const UStringRef<UTF8>& body)
{
    receiver.Start(status, reason);
    PutAllFields(receiver, headers);
    // A declared length makes HTTPResponseWriter send the body unchunked. One already among the
    // headers is passed on as it stands.
    if (!headers.Has(U8("Content-Length"))) {
        const std::string length = std::to_string(body.SizeInUnits());
        PutEntireField(receiver, U8("Content-Length"), HTTPText::Ref(length));
    }
    StartReceiveAndEnd(receiver.StartBody(), Bytes(body));
    receiver.ReceiveEnd();
}

// HTTPResponse stores no reason phrase, so it is derived from the status.
void StartReceiveAndEnd(HTTPResponseReceiver& receiver, const HTTPResponse& response)
{
    StartReceiveAndEnd(receiver, response.status, ReasonPhrase(response.status), response.headers, response.BodyRef());
}
