#pragma once
// JSONWriter turns calls (begin an object, a key, a value, ...) into compact JSON text pushed into a UTF-8
// text receiver. It keeps no model of the document: it writes what it is told and adds only the commas
// between members and elements; callers keep the sequence well formed. Strings are escaped per byte:
// control bytes, the quotation mark, the apostrophe, the solidus, the backslash and 0x7F; every other byte
// (UTF-8 sequences included) is copied unchanged.

#include <cstdint>
#include <utility>

#include "core/ArrayOf.h"
#include "core/AsciiFloatingPoint.h"
#include "core/ConstDataOfCapacity.h"
#include "core/NullOr.h"
#include "text/AutoUString.h"
#include "text/TextEncodings.h"
#include "text/UStringRef.h"
#include "text/UTextAppender.h"
#include "text/UTextReceiver.h"

// The bytes that WriteJSONString replaces.
struct UnsafeJSONCharacter {
    bool operator()(unsigned char byte) const;
};

// Writes the escaped form of text (without quotes) to out, passing every run that needs no escape in one
// Receive.
void WriteJSONString(const UStringRef<UTF8>& text, UTextReceiver<UTF8>& out);

// A text filter: what it receives reaches the next receiver escaped. Chunks may end anywhere.
class JSONEscaper : public virtual UTextReceiver<UTF8> {
public:
    JSONEscaper() = default;
    UTextReceiver<UTF8>& operator()(UTextReceiver<UTF8>& next);

    void Start(const UTF8& encoding) override;
    void Receive(ConstArrayOf<uint8_t> units) override;
    void ReceiveEnd() override;

private:
    UTextReceiver<UTF8>* next = nullptr;
};

// Escaped JSON string content, without the quotes.
class JSONEncodedString : public AutoUString<UTF8> {
public:
    explicit JSONEncodedString(AutoUString<UTF8>&& text) : AutoUString<UTF8>(std::move(text)) {}
};

JSONEncodedString EscapeJSON(const UStringRef<UTF8>& text);
AutoUString<UTF8> EscapeJavascriptString(const UStringRef<UTF8>& text);

class JSONWriter {
public:
    explicit JSONWriter(UTextReceiver<UTF8>& output);
    virtual ~JSONWriter() = default;
    JSONWriter(const JSONWriter&) = delete;
    JSONWriter& operator=(const JSONWriter&) = delete;

    // The output's Start and ReceiveEnd.
    virtual JSONWriter& BeginDocument();
    virtual JSONWriter& EndDocument();
    virtual JSONWriter& BeginObject();
    virtual JSONWriter& EndObject();
    // The key as a quoted string and ":"; the value that follows gets no comma.
    virtual JSONWriter& AddKey(const UStringRef<UTF8>& key);
    virtual JSONWriter& BeginArray();
    virtual JSONWriter& EndArray();
    virtual JSONWriter& WriteString(const UStringRef<UTF8>& text);
    // A comma when a separator is pending; then one is.
    virtual JSONWriter& StartElement();
    virtual JSONWriter& StartBlock(const UStringRef<UTF8>& open);
    virtual JSONWriter& EndBlock(const UStringRef<UTF8>& close);

    // The text unchanged: the caller supplies valid JSON.
    JSONWriter& WriteRawString(const UStringRef<UTF8>& text);
    JSONWriter& WriteInteger(long long value);
    JSONWriter& WriteUnsignedInteger(unsigned long long value);
    JSONWriter& WriteIntegerOrNull(const NullOr<uint32_t>& value);
    // The numeral text with a "0" put before a "." that no digit precedes (.5 is written 0.5).
    JSONWriter& WriteFloatingPoint(const USAsciiStringOfCapacity<24>& numeral);
    JSONWriter& WriteFloatingPoint(long double value);
    JSONWriter& WriteFloatingPoint(long double value, long double precision);
    JSONWriter& WriteBool(bool value);
    JSONWriter& WriteNull();

    // Opens a string and returns the receiver whose text reaches the output escaped; EndString closes it.
    UTextReceiver<UTF8>& StartString();
    JSONWriter& EndString();

private:
    void Write(ConstData bytes);
    void Write(const UStringRef<UTF8>& text) { Write(ConstData(text.begin(), text.SizeInUnits())); }
    void WriteQuoted(const UStringRef<UTF8>& text);

    UTextReceiver<UTF8>& output;
    bool separatorPending = false;
    JSONEscaper escaper;
    UTextAppender<UTF8> appender;
};
