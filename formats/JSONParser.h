#pragma once
// JSONParser: a push parser fed UTF-8 text in chunks of any size (a chunk may end anywhere, even inside a
// literal, a number, an escape or a multi-byte character) that reports what it recognises to a JSONReceiver.
// JSONValueMaker is the receiver that builds a JSONValue tree; ParseJSONToTree combines the two.
//
// Numbers: integers from -2^63 to 2^63 - 1 arrive as signed integers, 2^63 to 2^64 - 1 as unsigned ones,
// larger integers are refused; a number with a fraction or an exponent (1.5, 1e5) arrives as a float.
// Objects and arrays may nest at most maxDepth levels; deeper documents are refused, so that outside input
// cannot make the parser, the builder or a tree's destruction use unbounded memory or stack.

#include <cstdint>
#include <deque>
#include <vector>

#include "core/Buffer.h"
#include "core/DataReader.h"
#include "core/SharingPtr.h"
#include "formats/JSONValue.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"
#include "text/UTextReceiver.h"

class JSONReceiver {
public:
    virtual ~JSONReceiver() = default;
    virtual void BeginDocument() = 0;
    virtual void EndDocument() = 0;
    virtual void BeginObject() = 0;
    virtual void EndObject() = 0;
    virtual void BeginArray() = 0;
    virtual void EndArray() = 0;
    virtual void BeginKey() = 0;
    virtual void EndKey() = 0;
    virtual void BeginString() = 0;
    virtual void EndString() = 0;
    // A piece of the current key or string, already unescaped; pieces split at escapes and chunk ends.
    virtual void Receive(const UStringRef<UTF8>& text) = 0;
    virtual void ReceiveInteger(long long value) = 0;
    virtual void ReceiveUnsignedInteger(unsigned long long value) = 0;
    virtual void ReceiveFloatingPoint(long double value) = 0;
    virtual void ReceiveBool(bool value) = 0;
    virtual void ReceiveNull() = 0;
};

class JSONParser : public virtual UTextReceiver<UTF8> {
public:
    static constexpr uint32_t maxDepth = 512;

    JSONParser();

    // Binds the receiver; returns the parser as the text receiver to feed.
    UTextReceiver<UTF8>& operator()(JSONReceiver& receiver);

    // Begins a document (also after an earlier one, or after a refusal).
    void Start(const UTF8& encoding) override;
    // Throws InvalidJSON at the first byte outside the grammar; DataOverflow for a number of more than 128
    // characters.
    void Receive(ConstArrayOf<uint8_t> units) override;
    // Throws InvalidJSON when the document is empty or incomplete.
    void ReceiveEnd() override;

private:
    using Step = void (JSONParser::*)(ConstBuffer& in);

    void Run(ConstBuffer& in);
    [[noreturn]] void Refuse();
    void Push(Step step) { continuations.push_back(step); }
    void BeginContainer();
    void EndContainer();
    void BeginMember();

    void IgnoreByteOrderMark(ConstBuffer& in);
    void IgnoreWhitespace(ConstBuffer& in);
    void Pop(ConstBuffer& in);
    void ParseValue(ConstBuffer& in);
    void ParseObject(ConstBuffer& in);
    void ContinueObject(ConstBuffer& in);
    void ParseColon(ConstBuffer& in);
    void ParseArray(ConstBuffer& in);
    void ContinueArray(ConstBuffer& in);
    void ParseTrue(ConstBuffer& in);
    void ParseFalse(ConstBuffer& in);
    void ParseNull(ConstBuffer& in);
    void ParseString(ConstBuffer& in);
    void ParseStringBody(ConstBuffer& in);
    void ParseEscape(ConstBuffer& in);
    void ParseUnicode(ConstBuffer& in);
    void ParseLowSurrogate(ConstBuffer& in);
    void ParseNumber(ConstBuffer& in);
    void StartNumber(ConstBuffer& in);
    void ParseDigits(ConstBuffer& in);
    void MaybeParseDigits(ConstBuffer& in);
    void ParseFraction(ConstBuffer& in);
    void ParseExponent(ConstBuffer& in);
    void ParseExponentSign(ConstBuffer& in);

    // Matches the rest of a literal; true once it is complete.
    bool MatchLiteral(ConstBuffer& in, ConstBuffer& matcher);
    void SendOne(unsigned char byte);
    void MaybeSendUnicode();
    void SendUnicode();
    void SendNumber();

    Step state;
    std::vector<Step> continuations;
    JSONReceiver* receiver = nullptr;
    bool keyFlag = false;
    uint16_t escapeUnits[2] = {0, 0};
    uint32_t unitIndex = 0;
    uint32_t digitCount = 0;
    ConstBuffer escapeMatcher;
    BufferOfSize<128> numberText;
    uint32_t numberPhase = 0;
    ConstBuffer trueMatcher;
    ConstBuffer falseMatcher;
    ConstBuffer nullMatcher;
    unsigned char mark[3] = {0, 0, 0};
    uint32_t markCount = 0;
    uint32_t depth = 0;
};

// Builds a tree from the parser's events; serves one document.
class JSONValueMaker : public JSONReceiver {
public:
    JSONValueMaker() = default;

    // The document's root; NoJSONValue when nothing was parsed.
    SharingPtr<JSONValue> Result() const;

    void BeginDocument() override {}
    void EndDocument() override {}
    void BeginObject() override;
    void EndObject() override;
    void BeginArray() override;
    void EndArray() override;
    void BeginKey() override;
    void EndKey() override;
    void BeginString() override;
    void EndString() override;
    void Receive(const UStringRef<UTF8>& text) override;
    void ReceiveInteger(long long value) override;
    void ReceiveUnsignedInteger(unsigned long long value) override;
    void ReceiveFloatingPoint(long double value) override;
    void ReceiveBool(bool value) override;
    void ReceiveNull() override;

private:
    void Add(SharingPtr<JSONValue> value);
    void Close();

    AutoUString<UTF8> text;
    std::deque<CopiedUString<UTF8>> keys;
    std::deque<SharingPtr<JSONValue>> values;
};

SharingPtr<JSONValue> ParseJSONToTree(DataReader& reader);
// File errors propagate.
SharingPtr<JSONValue> ParseJSONToTree(const FileLocation& file);
SharingPtr<JSONValue> ParseJSONToTree(const UStringRef<UTF8>& text);
