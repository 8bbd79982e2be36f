#include "formats/JSONWriter.h"

#include "core/AsciiNumerals.h"
#include "text/UStringBuilder.h"

namespace {

// Bit b of word b / 32 is set for every byte that must be escaped.
constexpr uint32_t unsafe[8] = {0xFFFFFFFFu, 0x00008084u, 0x10000000u, 0x80000000u, 0, 0, 0, 0};

void Send(UTextReceiver<UTF8>& out, const uint8_t* begin, const uint8_t* end)
{
    out.Receive(ConstArrayOf<uint8_t>(begin, end));
}

void SendLiteral(UTextReceiver<UTF8>& out, const char* text, size_t length)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    Send(out, begin, begin + length);
}

void WriteEscape(unsigned char byte, UTextReceiver<UTF8>& out)
{
    switch (byte) {
    case 0x08: SendLiteral(out, "\\b", 2); return;
    case 0x09: SendLiteral(out, "\\t", 2); return;
    case 0x0A: SendLiteral(out, "\\n", 2); return;
    case 0x0C: SendLiteral(out, "\\f", 2); return;
    case 0x0D: SendLiteral(out, "\\r", 2); return;
    case 0x22: SendLiteral(out, "\\\"", 2); return;
    case 0x5C: SendLiteral(out, "\\\\", 2); return;
    default: break;
    }
    static const char hex[] = "0123456789abcdef";
    const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
    SendLiteral(out, escape, sizeof escape);
}

}  // namespace

bool UnsafeJSONCharacter::operator()(unsigned char byte) const { return (unsafe[byte >> 5] >> (byte & 31)) & 1u; }

void WriteJSONString(const UStringRef<UTF8>& text, UTextReceiver<UTF8>& out)
{
    const UnsafeJSONCharacter isUnsafe;
    const uint8_t* run = text.begin();
    const uint8_t* const end = run + text.SizeInUnits();
    for (const uint8_t* p = run; p != end; ++p) {
        if (!isUnsafe(*p))
            continue;
        if (p != run)
            Send(out, run, p);
        WriteEscape(*p, out);
        run = p + 1;
    }
    if (run != end)
        Send(out, run, end);
}

UTextReceiver<UTF8>& JSONEscaper::operator()(UTextReceiver<UTF8>& receiver)
{
    next = &receiver;
    return *this;
}

void JSONEscaper::Start(const UTF8& encoding) { next->Start(encoding); }

void JSONEscaper::Receive(ConstArrayOf<uint8_t> units)
{
    WriteJSONString(UStringRef<UTF8>(units.begin(), units.end()), *next);
}

void JSONEscaper::ReceiveEnd() { next->ReceiveEnd(); }

JSONEncodedString EscapeJSON(const UStringRef<UTF8>& text)
{
    UStringBuilder<UTF8> builder(text.SizeInUnits() + 16);
    JSONEscaper escaper;
    UTextReceiver<UTF8>& in = escaper(builder);
    in.Start(UTF8());
    in.Receive(ConstArrayOf<uint8_t>(text.begin(), text.SizeInUnits()));
    in.ReceiveEnd();
    return JSONEncodedString(builder.Finish());
}

AutoUString<UTF8> EscapeJavascriptString(const UStringRef<UTF8>& text)
{
    JSONEncodedString escaped = EscapeJSON(text);
    return AutoUString<UTF8>(std::move(static_cast<AutoUString<UTF8>&>(escaped)));
}

JSONWriter::JSONWriter(UTextReceiver<UTF8>& out) : output(out), appender(out) {}

void JSONWriter::Write(ConstData bytes)
{
    output.Receive(ConstArrayOf<uint8_t>(bytes.begin(), bytes.end()));
}

void JSONWriter::WriteQuoted(const UStringRef<UTF8>& text)
{
    Write(ConstData("\""));
    WriteJSONString(text, output);
    Write(ConstData("\""));
}

JSONWriter& JSONWriter::BeginDocument()
{
    output.Start(UTF8());
    return *this;
}

JSONWriter& JSONWriter::EndDocument()
{
    output.ReceiveEnd();
    return *this;
}

JSONWriter& JSONWriter::StartElement()
{
    if (separatorPending)
        Write(ConstData(","));
    separatorPending = true;
    return *this;
}

JSONWriter& JSONWriter::StartBlock(const UStringRef<UTF8>& open)
{
    if (separatorPending)
        Write(ConstData(","));
    Write(open);
    separatorPending = false;
    return *this;
}

JSONWriter& JSONWriter::EndBlock(const UStringRef<UTF8>& close)
{
    separatorPending = true;
    Write(close);
    return *this;
}

JSONWriter& JSONWriter::BeginObject() { return StartBlock(U8("{")); }
JSONWriter& JSONWriter::EndObject() { return EndBlock(U8("}")); }
JSONWriter& JSONWriter::BeginArray() { return StartBlock(U8("[")); }
JSONWriter& JSONWriter::EndArray() { return EndBlock(U8("]")); }

JSONWriter& JSONWriter::AddKey(const UStringRef<UTF8>& key)
{
    StartElement();
    WriteQuoted(key);
    Write(ConstData(":"));
    separatorPending = false;
    return *this;
}

JSONWriter& JSONWriter::WriteString(const UStringRef<UTF8>& text)
{
    StartElement();
    WriteQuoted(text);
    return *this;
}

JSONWriter& JSONWriter::WriteRawString(const UStringRef<UTF8>& text)
{
    StartElement();
    Write(text);
    return *this;
}

JSONWriter& JSONWriter::WriteInteger(long long value)
{
    StartElement();
    Write(MakeAsciiSignedDecimalNumeral64(value).AsConstData());
    return *this;
}

JSONWriter& JSONWriter::WriteUnsignedInteger(unsigned long long value)
{
    StartElement();
    Write(MakeAsciiDecimalNumeral64(value).AsConstData());
    return *this;
}

JSONWriter& JSONWriter::WriteIntegerOrNull(const NullOr<uint32_t>& value)
{
    return value.IsNull() ? WriteNull() : WriteInteger(value.Value());
}

JSONWriter& JSONWriter::WriteFloatingPoint(const USAsciiStringOfCapacity<24>& numeral)
{
    StartElement();
    const ConstData text = numeral.AsConstData();
    const unsigned dot = text.PositionOf(static_cast<unsigned char>('.'));
    if (dot == ConstData::notFound) {
        Write(text);
        return *this;
    }
    if (dot > 0)
        Write(ConstData(text.begin(), text.begin() + dot));
    if (dot == 0 || text[dot - 1] < '0' || text[dot - 1] > '9')
        Write(ConstData("0"));
    Write(ConstData(text.begin() + dot, text.end()));
    return *this;
}

JSONWriter& JSONWriter::WriteFloatingPoint(long double value)
{
    return WriteFloatingPoint(MakeAsciiFloatingPoint(static_cast<double>(value)));
}

JSONWriter& JSONWriter::WriteFloatingPoint(long double value, long double precision)
{
    return WriteFloatingPoint(MakeAsciiFloatingPoint(static_cast<double>(value), static_cast<double>(precision)));
}

JSONWriter& JSONWriter::WriteBool(bool value)
{
    StartElement();
    Write(value ? ConstData("true") : ConstData("false"));
    return *this;
}

JSONWriter& JSONWriter::WriteNull()
{
    StartElement();
    Write(ConstData("null"));
    return *this;
}

UTextReceiver<UTF8>& JSONWriter::StartString()
{
    StartElement();
    Write(ConstData("\""));
    appender = UTextAppender<UTF8>(output);
    return escaper(appender);
}

JSONWriter& JSONWriter::EndString()
{
    Write(ConstData("\""));
    return *this;
}
