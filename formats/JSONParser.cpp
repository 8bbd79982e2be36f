#include "formats/JSONParser.h"

#include "core/AsciiFloatingPoint.h"
#include "core/AsciiNumerals.h"
#include "platform/FileReading.h"
#include "text/TextEncodingDataLabeller.h"

namespace {

const unsigned char literalTrue[] = {'t', 'r', 'u', 'e'};
const unsigned char literalFalse[] = {'f', 'a', 'l', 's', 'e'};
const unsigned char literalNull[] = {'n', 'u', 'l', 'l'};
const unsigned char backslashU[] = {'\\', 'u'};

template <size_t N>
ConstBuffer Rewound(const unsigned char (&literal)[N])
{
    return ConstBuffer(literal, literal + N);
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

JSONParser::JSONParser() : state(&JSONParser::IgnoreWhitespace) {}

UTextReceiver<UTF8>& JSONParser::operator()(JSONReceiver& r)
{
    receiver = &r;
    return *this;
}

void JSONParser::Refuse() { throw InvalidJSON(); }

void JSONParser::Start(const UTF8&)
{
    continuations.clear();
    markCount = 0;
    depth = 0;
    Push(&JSONParser::ParseValue);
    state = &JSONParser::IgnoreByteOrderMark;
    receiver->BeginDocument();
}

void JSONParser::Run(ConstBuffer& in)
{
    while (!in.AtEnd())
        (this->*state)(in);
}

void JSONParser::Receive(ConstArrayOf<uint8_t> units)
{
    ConstBuffer in(units.begin(), units.end());
    Run(in);
}

void JSONParser::ReceiveEnd()
{
    if (state == &JSONParser::IgnoreByteOrderMark) {
        // A document shorter than a byte order mark.
        state = &JSONParser::IgnoreWhitespace;
        ConstBuffer held(mark, mark + markCount);
        Run(held);
    }
    if (!continuations.empty())
        Refuse();
    if (state == &JSONParser::MaybeParseDigits || state == &JSONParser::ParseFraction ||
        state == &JSONParser::ParseExponent) {
        SendNumber();
    } else if (state != &JSONParser::IgnoreWhitespace) {
        Refuse();
    }
    receiver->EndDocument();
}

void JSONParser::BeginContainer()
{
    if (++depth > maxDepth)
        Refuse();
}

void JSONParser::EndContainer()
{
    if (depth > 0)
        --depth;
}

void JSONParser::IgnoreByteOrderMark(ConstBuffer& in)
{
    while (markCount < 3 && !in.AtEnd())
        mark[markCount++] = in.Get();
    if (markCount < 3)
        return;
    state = &JSONParser::IgnoreWhitespace;
    if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
        return;
    ConstBuffer held(mark, mark + 3);
    Run(held);
}

void JSONParser::IgnoreWhitespace(ConstBuffer& in)
{
    while (!in.AtEnd()) {
        const unsigned char c = *in.position;
        if (c != 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) {
            Pop(in);
            return;
        }
        in.Skip(1);
    }
}

void JSONParser::Pop(ConstBuffer&)
{
    if (continuations.empty())
        Refuse();
    state = continuations.back();
    continuations.pop_back();
}

void JSONParser::ParseValue(ConstBuffer& in)
{
    const unsigned char c = *in.position;
    switch (c) {
    case '"':
        in.Skip(1);
        keyFlag = false;
        receiver->BeginString();
        state = &JSONParser::ParseStringBody;
        return;
    case '[':
        in.Skip(1);
        BeginContainer();
        receiver->BeginArray();
        Push(&JSONParser::ParseArray);
        state = &JSONParser::IgnoreWhitespace;
        return;
    case '{':
        in.Skip(1);
        BeginContainer();
        receiver->BeginObject();
        Push(&JSONParser::ParseObject);
        state = &JSONParser::IgnoreWhitespace;
        return;
    case 't':
        trueMatcher = Rewound(literalTrue);
        state = &JSONParser::ParseTrue;
        return;
    case 'f':
        falseMatcher = Rewound(literalFalse);
        state = &JSONParser::ParseFalse;
        return;
    case 'n':
        nullMatcher = Rewound(literalNull);
        state = &JSONParser::ParseNull;
        return;
    default:
        break;
    }
    if (c == '-' || IsDigit(c)) {
        numberText.Clear();
        state = &JSONParser::ParseNumber;
        return;
    }
    Refuse();
}

void JSONParser::BeginMember()
{
    Push(&JSONParser::ContinueObject);
    Push(&JSONParser::ParseValue);
    Push(&JSONParser::ParseColon);
    Push(&JSONParser::ParseString);
    keyFlag = true;
    receiver->BeginKey();
}

void JSONParser::ParseObject(ConstBuffer& in)
{
    if (*in.position == '}') {
        in.Skip(1);
        EndContainer();
        receiver->EndObject();
    } else {
        BeginMember();
    }
    state = &JSONParser::IgnoreWhitespace;
}

void JSONParser::ContinueObject(ConstBuffer& in)
{
    const unsigned char c = *in.position;
    if (c == ',') {
        in.Skip(1);
        BeginMember();
    } else if (c == '}') {
        in.Skip(1);
        EndContainer();
        receiver->EndObject();
    } else {
        Refuse();
    }
    state = &JSONParser::IgnoreWhitespace;
}

void JSONParser::ParseColon(ConstBuffer& in)
{
    if (in.Get() != ':')
        Refuse();
    state = &JSONParser::IgnoreWhitespace;
}

void JSONParser::ParseArray(ConstBuffer& in)
{
    if (*in.position == ']') {
        in.Skip(1);
        EndContainer();
        receiver->EndArray();
    } else {
        Push(&JSONParser::ContinueArray);
        Push(&JSONParser::ParseValue);
    }
    state = &JSONParser::IgnoreWhitespace;
}

void JSONParser::ContinueArray(ConstBuffer& in)
{
    const unsigned char c = *in.position;
    if (c == ',') {
        in.Skip(1);
        Push(&JSONParser::ContinueArray);
        Push(&JSONParser::ParseValue);
    } else if (c == ']') {
        in.Skip(1);
        EndContainer();
        receiver->EndArray();
    } else {
        Refuse();
    }
    state = &JSONParser::IgnoreWhitespace;
}

bool JSONParser::MatchLiteral(ConstBuffer& in, ConstBuffer& matcher)
{
    while (!in.AtEnd() && !matcher.AtEnd()) {
        if (in.Get() != matcher.Get())
            Refuse();
    }
    return matcher.AtEnd();
}

void JSONParser::ParseTrue(ConstBuffer& in)
{
    if (MatchLiteral(in, trueMatcher)) {
        receiver->ReceiveBool(true);
        state = &JSONParser::IgnoreWhitespace;
    }
}

void JSONParser::ParseFalse(ConstBuffer& in)
{
    if (MatchLiteral(in, falseMatcher)) {
        receiver->ReceiveBool(false);
        state = &JSONParser::IgnoreWhitespace;
    }
}

void JSONParser::ParseNull(ConstBuffer& in)
{
    if (MatchLiteral(in, nullMatcher)) {
        receiver->ReceiveNull();
        state = &JSONParser::IgnoreWhitespace;
    }
}

void JSONParser::ParseString(ConstBuffer& in)
{
    if (in.Get() != '"')
        Refuse();
    state = &JSONParser::ParseStringBody;
}

void JSONParser::ParseStringBody(ConstBuffer& in)
{
    const unsigned char* p = in.position;
    while (p != in.end && *p != '"' && *p != '\\')
        ++p;
    if (p != in.position)
        receiver->Receive(UStringRef<UTF8>(in.position, p));
    in.position = p;
    if (in.AtEnd())
        return;
    if (in.Get() == '"') {
        if (keyFlag)
            receiver->EndKey();
        else
            receiver->EndString();
        state = &JSONParser::IgnoreWhitespace;
    } else {
        state = &JSONParser::ParseEscape;
    }
}

void JSONParser::SendOne(unsigned char byte)
{
    receiver->Receive(UStringRef<UTF8>(&byte, &byte + 1));
    state = &JSONParser::ParseStringBody;
}

void JSONParser::ParseEscape(ConstBuffer& in)
{
    const unsigned char c = in.Get();
    switch (c) {
    case '"':
    case '/':
    case '\\':
        SendOne(c);
        return;
    case 'b': SendOne(0x08); return;
    case 'f': SendOne(0x0C); return;
    case 'n': SendOne(0x0A); return;
    case 'r': SendOne(0x0D); return;
    case 't': SendOne(0x09); return;
    case 'u':
        digitCount = 0;
        unitIndex = 0;
        escapeUnits[0] = 0;
        state = &JSONParser::ParseUnicode;
        return;
    default:
        Refuse();
    }
}

void JSONParser::ParseUnicode(ConstBuffer& in)
{
    while (digitCount < 4 && !in.AtEnd()) {
        const int value = HexValue(in.Get());
        if (value < 0)
            Refuse();
        escapeUnits[unitIndex] = static_cast<uint16_t>(escapeUnits[unitIndex] * 16 + value);
        ++digitCount;
    }
    if (digitCount == 4)
        MaybeSendUnicode();
}

void JSONParser::MaybeSendUnicode()
{
    const bool high0 = escapeUnits[0] >= 0xD800 && escapeUnits[0] <= 0xDBFF;
    const bool low0 = escapeUnits[0] >= 0xDC00 && escapeUnits[0] <= 0xDFFF;
    if (unitIndex == 0 && high0) {
        unitIndex = 1;
        digitCount = 0;
        escapeUnits[1] = 0;
        escapeMatcher = Rewound(backslashU);
        state = &JSONParser::ParseLowSurrogate;
        return;
    }
    if (unitIndex == 1 && !(escapeUnits[1] >= 0xDC00 && escapeUnits[1] <= 0xDFFF))
        Refuse();
    if (unitIndex == 0 && low0)
        Refuse();
    SendUnicode();
    state = &JSONParser::ParseStringBody;
}

void JSONParser::ParseLowSurrogate(ConstBuffer& in)
{
    if (MatchLiteral(in, escapeMatcher))
        state = &JSONParser::ParseUnicode;
}

void JSONParser::SendUnicode()
{
    uint32_t code = escapeUnits[0];
    if (unitIndex == 1)
        code = 0x10000 + ((static_cast<uint32_t>(escapeUnits[0]) - 0xD800) << 10) + (escapeUnits[1] - 0xDC00u);
    unsigned char bytes[4];
    unsigned n;
    if (code < 0x80) {
        bytes[0] = static_cast<unsigned char>(code);
        n = 1;
    } else if (code < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        n = 2;
    } else if (code < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
        n = 4;
    }
    receiver->Receive(UStringRef<UTF8>(bytes, bytes + n));
}

void JSONParser::ParseNumber(ConstBuffer& in)
{
    if (*in.position == '-')
        numberText.Put(in.Get());
    state = &JSONParser::StartNumber;
}

void JSONParser::StartNumber(ConstBuffer& in)
{
    const unsigned char c = *in.position;
    if (c == '0') {
        numberText.Put(in.Get());
        // A leading zero is never followed by more integer digits.
        state = &JSONParser::ParseFraction;
    } else if (c >= '1' && c <= '9') {
        numberPhase = 0;
        state = &JSONParser::ParseDigits;
    } else {
        Refuse();
    }
}

void JSONParser::ParseDigits(ConstBuffer& in)
{
    if (!IsDigit(*in.position))
        Refuse();
    numberText.Put(in.Get());
    state = &JSONParser::MaybeParseDigits;
}

void JSONParser::MaybeParseDigits(ConstBuffer& in)
{
    while (!in.AtEnd() && IsDigit(*in.position))
        numberText.Put(in.Get());
    if (in.AtEnd())
        return;
    if (numberPhase == 0) {
        state = &JSONParser::ParseFraction;
    } else if (numberPhase == 1) {
        state = &JSONParser::ParseExponent;
    } else {
        SendNumber();
        state = &JSONParser::IgnoreWhitespace;
    }
}

void JSONParser::ParseFraction(ConstBuffer& in)
{
    if (*in.position == '.') {
        numberText.Put(in.Get());
        numberPhase = 1;
        state = &JSONParser::ParseDigits;
    } else {
        // An exponent may follow the integer part directly (1e5).
        state = &JSONParser::ParseExponent;
    }
}

void JSONParser::ParseExponent(ConstBuffer& in)
{
    const unsigned char c = *in.position;
    if (c == 'e' || c == 'E') {
        numberText.Put(in.Get());
        state = &JSONParser::ParseExponentSign;
    } else {
        SendNumber();
        state = &JSONParser::IgnoreWhitespace;
    }
}

void JSONParser::ParseExponentSign(ConstBuffer& in)
{
    const unsigned char c = *in.position;
    if (c == '+' || c == '-')
        numberText.Put(in.Get());
    else if (!IsDigit(c))
        Refuse();
    numberPhase = 2;
    state = &JSONParser::ParseDigits;
}

void JSONParser::SendNumber()
{
    const ConstData text = numberText.Filled();
    if (text.Contains(static_cast<unsigned char>('.')) || text.Contains(static_cast<unsigned char>('e')) ||
        text.Contains(static_cast<unsigned char>('E'))) {
        receiver->ReceiveFloatingPoint(static_cast<long double>(ReadAsciiFloatingPoint(text).value));
        return;
    }
    int64_t signedValue = 0;
    if (TryReadAsciiDecimalNumeral(text, signedValue) == ReadNumeralResult::success) {
        receiver->ReceiveInteger(signedValue);
        return;
    }
    uint64_t unsignedValue = 0;
    if (TryReadAsciiDecimalNumeral(text, unsignedValue) == ReadNumeralResult::success) {
        receiver->ReceiveUnsignedInteger(unsignedValue);
        return;
    }
    Refuse();
}

// ---- The tree builder ----

SharingPtr<JSONValue> JSONValueMaker::Result() const
{
    if (values.empty())
        throw NoJSONValue();
    return values.back();
}

void JSONValueMaker::Add(SharingPtr<JSONValue> value)
{
    if (values.empty()) {
        values.push_back(std::move(value));
        return;
    }
    JSONValue& top = *values.back();
    if (top.IsObject()) {
        if (keys.empty())
            throw NoJSONValue();
        top.AddPair(keys.back(), std::move(value));
        keys.pop_back();
        return;
    }
    top.AddValue(std::move(value));
}

void JSONValueMaker::Close()
{
    if (values.empty())
        throw NoJSONValue();
    SharingPtr<JSONValue> done = values.back();
    values.pop_back();
    Add(std::move(done));
}

void JSONValueMaker::BeginObject() { values.push_back(SharingPtr<JSONValue>(new JSONObject)); }
void JSONValueMaker::EndObject() { Close(); }
void JSONValueMaker::BeginArray() { values.push_back(SharingPtr<JSONValue>(new JSONArray)); }
void JSONValueMaker::EndArray() { Close(); }
void JSONValueMaker::BeginKey() { text = AutoUString<UTF8>(); }
void JSONValueMaker::BeginString() { text = AutoUString<UTF8>(); }
void JSONValueMaker::Receive(const UStringRef<UTF8>& piece) { text += piece; }

void JSONValueMaker::EndKey()
{
    keys.emplace_back(text.Ref());
    text = AutoUString<UTF8>();
}

void JSONValueMaker::EndString()
{
    Add(SharingPtr<JSONValue>(new JSONString(CopiedUString<UTF8>(text.Ref()))));
    text = AutoUString<UTF8>();
}

void JSONValueMaker::ReceiveInteger(long long value) { Add(SharingPtr<JSONValue>(new JSONInteger(value))); }

void JSONValueMaker::ReceiveUnsignedInteger(unsigned long long value)
{
    Add(SharingPtr<JSONValue>(new JSONUnsignedInteger(value)));
}

void JSONValueMaker::ReceiveFloatingPoint(long double value) { Add(SharingPtr<JSONValue>(new JSONFloat(value))); }
void JSONValueMaker::ReceiveBool(bool value) { Add(SharingPtr<JSONValue>(new JSONBool(value))); }
void JSONValueMaker::ReceiveNull() { Add(SharingPtr<JSONValue>(new JSONNull)); }

// ---- Whole documents ----

SharingPtr<JSONValue> ParseJSONToTree(DataReader& reader)
{
    JSONValueMaker maker;
    JSONParser parser;
    TextEncodingDataLabeller<UTF8> labeller(parser(maker));
    ReadReader(reader, labeller);
    return maker.Result();
}

SharingPtr<JSONValue> ParseJSONToTree(const FileLocation& file)
{
    FileReadingPath path(file, false);
    FileReader reader(path, 0);
    return ParseJSONToTree(reader);
}

SharingPtr<JSONValue> ParseJSONToTree(const UStringRef<UTF8>& text)
{
    ConstDataReader reader(ConstData(text.begin(), text.SizeInUnits()));
    return ParseJSONToTree(reader);
}
