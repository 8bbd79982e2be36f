#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/BareCarriageReturn.h"
#include "core/DataReader.h"
#include "core/LineFlattener.h"
#include "core/LineMaker.h"
#include "core/StartReceiveAndEnd.h"
#include "core/StringReceiver.h"

namespace {

// Records every call as text: S(n), T(text), B(begin-end), E(n). Adjacent text pieces are kept apart.
class RecordingLineReceiver : public LineReceiver {
public:
    std::vector<std::string> calls;
    void Start(uint64_t position) override { calls.push_back("S" + std::to_string(position)); }
    void Receive(ConstData text) override { calls.push_back("T" + MakeString(text)); }
    void ReceiveLineBreak(Range<uint64_t> r) override {
        calls.push_back("B" + std::to_string(r.begin) + "-" + std::to_string(r.end));
    }
    void ReceiveEnd(uint64_t position) override { calls.push_back("E" + std::to_string(position)); }
};

// Joins adjacent text pieces, so streams cut differently can be compared line by line.
std::vector<std::string> Merged(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        if (c[0] == 'T' && !out.empty() && out.back()[0] == 'T')
            out.back() += c.substr(1);
        else
            out.push_back(c);
    }
    return out;
}

std::vector<std::string> Whole(const std::string& text, uint64_t start = 0) {
    RecordingLineReceiver r;
    LineMaker maker(r);
    maker.Start(start);
    maker.Receive(ConstData(text.data(), text.size()));
    maker.ReceiveEnd();
    return r.calls;
}

std::vector<std::string> ByteByByte(const std::string& text) {
    RecordingLineReceiver r;
    LineMaker maker(r);
    maker.Start();
    for (char c : text) maker.Receive(ConstData(&c, 1));
    maker.ReceiveEnd();
    return r.calls;
}

using Calls = std::vector<std::string>;

}  // namespace

TEST(LineMaker, EveryKindOfBreak) {
    struct Case {
        std::string text;
        Calls expected;
    };
    const Case cases[] = {
        {"a\r\nb", {"S0", "Ta", "B1-3", "Tb", "E4"}},
        {"a\rb", {"S0", "Ta", "B1-2", "Tb", "E3"}},
        {"a\nb", {"S0", "Ta", "B1-2", "Tb", "E3"}},
        {"a\n\rb", {"S0", "Ta", "B1-2", "B2-3", "Tb", "E4"}},       // LF CR is two breaks
        {"\n\n", {"S0", "B0-1", "B1-2", "E2"}},                     // empty lines: no Receive
        {"a\r", {"S0", "Ta", "B1-2", "E2"}},                        // break reported at the end
        {"a\r\n\r\nb", {"S0", "Ta", "B1-3", "B3-5", "Tb", "E6"}},
        {"\r\r\n", {"S0", "B0-1", "B1-3", "E3"}},
        {"", {"S0", "E0"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Whole(c.text), c.expected) << c.text;
        EXPECT_EQ(Merged(ByteByByte(c.text)), c.expected) << "byte by byte: " << c.text;
    }
}

TEST(LineMaker, CrLfSplitAcrossReceivesIsOneBreak) {
    RecordingLineReceiver r;
    LineMaker maker(r);
    maker.Start();
    maker.Receive(ConstData("a\r"));
    EXPECT_EQ(r.calls, (Calls{"S0", "Ta"}));  // the CR's break waits for the next byte
    maker.Receive(ConstData("\nb"));
    maker.ReceiveEnd();
    EXPECT_EQ(r.calls, (Calls{"S0", "Ta", "B1-3", "Tb", "E4"}));
}

TEST(LineMaker, ByteAtATimeGivesTheSameCallsAsOnePiece) {
    const std::string text = "first line\r\nsecond\rthird\n\n\r\nlast";
    EXPECT_EQ(Merged(ByteByByte(text)), Whole(text));
    // Empty pieces change nothing.
    RecordingLineReceiver r;
    LineMaker maker(r);
    maker.Start();
    maker.Receive(ConstData("x\r"));
    maker.Receive(ConstData());
    maker.Receive(ConstData("\n"));
    maker.ReceiveEnd();
    EXPECT_EQ(r.calls, (Calls{"S0", "Tx", "B1-3", "E3"}));
}

TEST(LineMaker, PositionsCountFromStart) {
    EXPECT_EQ(Whole("ab\r\ncd\n", 100), (Calls{"S100", "Tab", "B102-104", "Tcd", "B106-107", "E107"}));
}

TEST(LineMaker, RestartsForTheNextStream) {
    RecordingLineReceiver r;
    LineMaker maker(r);
    maker.Start();
    maker.Receive(ConstData("a\r"));  // the pending CR must not leak into the next stream
    maker.Start(10);
    maker.Receive(ConstData("\nb"));
    maker.ReceiveEnd();
    EXPECT_EQ(r.calls, (Calls{"S0", "Ta", "S10", "B10-11", "Tb", "E12"}));
}

TEST(LineMaker, HeadRuleEndsLinesOnlyAtCrLfOrLfAndReportsAnLfAtOnce) {
    RecordingLineReceiver r;
    LineMaker maker(r, LineBreakRule::CrLfOrLf);
    maker.Start();
    maker.Receive(ConstData("a\n"));
    EXPECT_EQ(r.calls, (Calls{"S0", "Ta", "B1-2"}));  // no later byte needed
    maker.Receive(ConstData("b\r"));
    maker.Receive(ConstData("\nc\r\n"));
    EXPECT_EQ(r.calls, (Calls{"S0", "Ta", "B1-2", "Tb", "B3-5", "Tc", "B6-8"}));
    maker.ReceiveEnd();

    for (const std::string text : {"a\rb", "a\n\rb", "a\r\r\n"}) {
        RecordingLineReceiver ignored;
        LineMaker strict(ignored, LineBreakRule::CrLfOrLf);
        strict.Start();
        EXPECT_THROW(strict.Receive(ConstData(text.data(), text.size())), BareCarriageReturn) << text;
    }
    RecordingLineReceiver ignored;
    LineMaker strict(ignored, LineBreakRule::CrLfOrLf);
    strict.Start();
    strict.Receive(ConstData("a\r"));
    EXPECT_THROW(strict.ReceiveEnd(), BareCarriageReturn);
}

TEST(LineFlattener, ReplacesEveryBreakWithTheSeparator) {
    std::string out;
    StringReceiver collector(out);
    LineFlattener flattener;
    LineMaker maker(flattener(LineFlattener::space, collector));
    StartReceiveAndEnd(maker, ConstData("a\r\nb\nc\r"));
    EXPECT_EQ(out, "a b c ");

    LineMaker crlf(flattener(LineFlattener::crlf, collector));
    StartReceiveAndEnd(crlf, ConstData("x\ny"));
    EXPECT_EQ(out, "x\r\ny");

    LineMaker none(flattener(LineFlattener::nothing, collector));
    StartReceiveAndEnd(none, ConstData("x\r\ny\rz"));
    EXPECT_EQ(out, "xyz");
}

TEST(LineMaker, FedFromAReader) {
    ConstDataReader reader(ConstData("one\r\ntwo"));
    RecordingLineReceiver r;
    ReadReader(reader, r);
    EXPECT_EQ(r.calls, (Calls{"S0", "Tone", "B3-5", "Ttwo", "E8"}));
}

TEST(LineMaker, AnyCuttingOfTheStreamGivesTheSameLines) {
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const char alphabet[] = {'a', 'b', '\r', '\n'};
    for (int round = 0; round < 500; ++round) {
        std::string text;
        for (uint32_t i = 0, n = next(14); i < n; ++i) text += alphabet[next(4)];
        RecordingLineReceiver r;
        LineMaker maker(r);
        maker.Start();
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t len = std::min<std::size_t>(next(4), text.size() - at);
            maker.Receive(ConstData(text.data() + at, len));
            at += len;
        }
        maker.ReceiveEnd();
        ASSERT_EQ(Merged(r.calls), Whole(text)) << "round " << round;
    }
}
