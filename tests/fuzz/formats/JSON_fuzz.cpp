// The JSON push parser: its events (string pieces joined) whole and in the input's cuts must be the same,
// and the tree built from the whole text is made and destroyed without fault.

#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "formats/JSONParser.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"

namespace {

// Turns the parser's callbacks into one text log, so that two parses can be compared as strings.
// Events runs a fresh parser over the pieces of its input with an EventLog as the receiver, and an
// error takes the place of the log. The fuzz entry point does this for the uncut and the cut
// input, then hands the whole text to the tree builder in a step of its own.
class EventLog : public JSONReceiver {
public:
    void BeginDocument() override { log += "D("; }
    void EndDocument() override { log += ")D"; }
    void BeginObject() override { log += "{"; }
    void EndObject() override { log += "}"; }
    void BeginArray() override { log += "["; }
    void EndArray() override { log += "]"; }
    void BeginKey() override { log += "k\""; }
    void EndKey() override { log += "\""; }
    void BeginString() override { log += "s\""; }
    void EndString() override { log += "\""; }
    // Adds no mark of its own, so "ab" in one piece and "a" then "b" both log as s"ab".
    void Receive(const UStringRef<UTF8>& text) override
    {
        log.append(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
    }
    void ReceiveInteger(long long value) override { log += "i" + std::to_string(value); }
    void ReceiveUnsignedInteger(unsigned long long value) override { log += "u" + std::to_string(value); }
    void ReceiveFloatingPoint(long double value) override
    {
        char text[64];
        // Hexadecimal output is exact, so values that differ only in their last bit still give
        // different logs.
        std::snprintf(text, sizeof text, "f%La", value);
        log += text;
    }
    void ReceiveBool(bool value) override { log += value ? "T" : "F"; }
    void ReceiveNull() override { log += "N"; }
    std::string log;
};

std::string Events(fuzz::CutInput input)
{
    EventLog events;
    JSONParser parser;
    UTextReceiver<UTF8>& in = parser(events);
    try {
        in.Start(UTF8());
        fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { in.Receive(ConstArrayOf<uint8_t>(p, n)); });
        in.ReceiveEnd();
    } catch (const DebuggableException& e) {
        // Events logged before the error are dropped: the two runs must agree on the error's type,
        // not on how far they got.
        return std::string("error ") + typeid(e).name();
    }
    return events.log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    fuzz::SameOutcome(Events(whole), Events(cut));
    try {
        // The result is not kept, so the tree is also destroyed inside this try block.
        ParseJSONToTree(UStringRef<UTF8>(whole.payload, whole.payload + whole.size));
    } catch (const DebuggableException&) {
    }
    return 0;
}
