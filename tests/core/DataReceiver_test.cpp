#include "core/DataReceiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/BufferFiller.h"
#include "core/DataAppender.h"
#include "core/DataFilterer.h"
#include "core/HexEncoder.h"
#include "core/StartReceiveAndEnd.h"
#include "core/StringReceiver.h"
#include "core/Uint64Maker.h"

namespace {

// Records every call, with the bytes of each Receive.
class RecordingReceiver : public DataReceiver {
public:
    std::vector<std::string> calls;
    using DataReceiver::Receive;
    void Start() override { calls.push_back("Start"); }
    void Receive(ConstData data) override { calls.push_back("Receive:" + MakeString(data)); }
    void ReceiveEnd() override { calls.push_back("End"); }
};

// Doubles each byte; shows that a filter holding nothing back passes through the filterer unchanged in size.
std::vector<unsigned> PieceSizes(const RecordingReceiver& r) {
    std::vector<unsigned> sizes;
    for (const std::string& c : r.calls) {
        if (c.rfind("Receive:", 0) == 0) sizes.push_back(static_cast<unsigned>(c.size() - 8));
    }
    return sizes;
}

using Strings = std::vector<std::string>;

TEST(StartReceiveAndEnd, EmptyDataStillMakesAllThreeCalls) {
    RecordingReceiver r;
    StartReceiveAndEnd(r, ConstData());
    EXPECT_EQ(r.calls, (Strings{"Start", "Receive:", "End"}));
}

TEST(StartReceiveAndEnd, RopePassesEveryPieceInOrder) {
    RecordingReceiver r;
    StartReceiveAndEnd(r, ConstDataRope<1>(ConstData("ab")) + ConstData("") + ConstData("c"));
    EXPECT_EQ(r.calls, (Strings{"Start", "Receive:ab", "Receive:", "Receive:c", "End"}));
    r.calls.clear();
    r << ConstData("x") << ConstData("y");
    EXPECT_EQ(r.calls, (Strings{"Receive:x", "Receive:y"}));
}

TEST(DataFilterer, StagesAtMost1024BytesPerPiece) {
    std::string input(1500, '\0');
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
    RecordingReceiver r;
    HexEncoder encoder;
    StartReceiveAndEnd(r, ConstData(input.data(), input.size()), encoder());
    const std::vector<unsigned> sizes = PieceSizes(r);
    unsigned total = 0;
    for (unsigned s : sizes) {
        EXPECT_LE(s, 1024u);
        total += s;
    }
    EXPECT_EQ(total, 3000u);
    EXPECT_EQ(sizes, (std::vector<unsigned>{1024, 1024, 952}));
    std::string joined;
    for (const std::string& c : r.calls) {
        if (c.rfind("Receive:", 0) == 0) joined += c.substr(8);
    }
    EXPECT_EQ(joined, HexEncode(ConstData(input.data(), input.size())));
    EXPECT_EQ(r.calls.front(), "Start");
    EXPECT_EQ(r.calls.back(), "End");
}

// A filter that keeps everything until Flush, and then hands out 2500 bytes.
class HoldingFilter : public DataFilter {
public:
    unsigned held = 0;
    void operator()(ConstBuffer& in, Buffer&) override {
        held += in.Left();
        in.Skip(in.Left());
    }
    bool Flushed() const override { return held == 0; }
    void Flush(Buffer& out) override {
        while (held && !out.Full()) {
            out.Put('z');
            --held;
        }
    }
};

TEST(DataFilterer, FlushAtEndIsStagedToo) {
    RecordingReceiver r;
    HoldingFilter filter;
    std::string input(2500, 'a');
    DataFilterer filterer;
    StartReceiveAndEnd(filterer(r, filter), ConstData(input.data(), input.size()));
    EXPECT_EQ(PieceSizes(r), (std::vector<unsigned>{0, 1024, 1024, 452}));
}

TEST(HexEncoder, EncodesLowerCaseHighDigitFirst) {
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(HexEncode(ConstData(bytes, 3)), "00abff");
    EXPECT_EQ(HexEncode(ConstData()), "");
}

TEST(HexEncoder, KeepsTheLowDigitPendingWhenOneByteOfRoomIsLeft) {
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    HexEncoder encoder;
    encoder();
    ConstBuffer in(ConstData(bytes, 3));
    BufferOfSize<3> first;
    encoder(in, static_cast<Buffer&>(first));
    EXPECT_EQ(MakeString(first.Filled()), "00a");
    EXPECT_FALSE(encoder.Flushed());
    EXPECT_EQ(in.Left(), 1u);

    BufferOfSize<8> next;
    encoder(in, static_cast<Buffer&>(next));
    EXPECT_EQ(MakeString(next.Filled()), "bff");
    EXPECT_TRUE(encoder.Flushed());

    // The pending digit waits while there is no room, then comes out through Flush.
    encoder();
    ConstBuffer again(ConstData(bytes + 1, 1));
    BufferOfSize<1> one;
    encoder(again, static_cast<Buffer&>(one));
    EXPECT_EQ(MakeString(one.Filled()), "a");
    BufferOfSize<1> none;
    none.Put('#');
    ConstBuffer empty;
    encoder(empty, static_cast<Buffer&>(none));
    EXPECT_FALSE(encoder.Flushed());
    EXPECT_THROW(encoder.Flush(none), DataOverflow);
    BufferOfSize<4> tail;
    encoder.Flush(tail);
    EXPECT_EQ(MakeString(tail.Filled()), "b");
    EXPECT_TRUE(encoder.Flushed());

    // operator()() clears a pending digit.
    encoder(again = ConstBuffer(ConstData(bytes + 1, 1)), static_cast<Buffer&>(one = BufferOfSize<1>()));
    EXPECT_FALSE(encoder.Flushed());
    encoder();
    EXPECT_TRUE(encoder.Flushed());
}

TEST(HexEncoder, ExactWindowTakesTheWholeEncodingInOneCall) {
    HexEncoder encoder;
    encoder();
    const ConstData input("\x01\x02\x03");
    BufferOfSize<6> out;
    encoder(input, static_cast<Buffer&>(out));
    EXPECT_EQ(MakeString(out.Filled()), "010203");
    EXPECT_TRUE(encoder.Flushed());
}

TEST(ApplyFilter, CopyFilterPassesBytesUnchanged) {
    EXPECT_EQ(ApplyFilter(ConstData("abc"), DataFilter::copy_), "abc");
    const std::string big(5000, 'q');
    EXPECT_EQ(ApplyFilter(ConstData(big.data(), big.size()), DataFilter::copy_), big);
}

TEST(StringReceiver, StartErasesTheTarget) {
    std::string target = "old";
    StringReceiver receiver;
    StartReceiveAndEnd(receiver(target), ConstData("new"));
    EXPECT_EQ(target, "new");
    receiver.Start();
    EXPECT_EQ(target, "");
}

TEST(DataAppender, AppendsSeveralStreamsIntoOne) {
    RecordingReceiver r;
    DataAppender appender;
    r.Start();
    StartReceiveAndEnd(appender(r), ConstData("a"));
    StartReceiveAndEnd(appender, ConstData("b"));
    r.ReceiveEnd();
    EXPECT_EQ(r.calls, (Strings{"Start", "Receive:a", "Receive:b", "End"}));
}

TEST(BufferFiller, FillsThroughTheFilterAndDropsWhatDoesNotFit) {
    BufferOfSize<5> buffer;
    buffer << ConstData("old");
    BufferFiller filler;
    HexEncoder encoder;
    filler(buffer, encoder());
    filler.Start();
    EXPECT_EQ(buffer.FilledLength(), 0u);
    filler.Receive(ConstData("\x12\x34\x56"));
    EXPECT_EQ(MakeString(buffer.Filled()), "12345");
    filler.ReceiveEnd();
    EXPECT_THROW(filler.Receive(ConstData("x")), NullBufferFiller);
    BufferFiller unattached;
    EXPECT_THROW(unattached.Receive(ConstData()), NullBufferFiller);
}

struct Uint64Case {
    const char* text;
    bool stored;
    uint64_t value;
};

TEST(Uint64Maker, Cases) {
    const Uint64Case cases[] = {
        {"1 2", true, 12},
        {" \t7\t", true, 7},
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"12x", false, 0},
        {"x12", false, 0},
        {"1\n2", false, 0},
        {"0", true, 0},
        {"-1", false, 0},
    };
    for (const Uint64Case& c : cases) {
        uint64_t target = 4242;
        Uint64Maker maker;
        StartReceiveAndEnd(maker(target), ConstData(c.text, std::char_traits<char>::length(c.text)));
        EXPECT_EQ(target, c.stored ? c.value : 4242u) << '"' << c.text << '"';
    }
}

TEST(Uint64Maker, DigitsAcrossReceiveCallsAndRestart) {
    uint64_t target = 0;
    Uint64Maker maker(target);
    maker.Start();
    maker.Receive(ConstData("12"));
    maker.Receive(ConstData(""));
    maker.Receive(ConstData(" 34"));
    maker.ReceiveEnd();
    EXPECT_EQ(target, 1234u);
    StartReceiveAndEnd(maker, ConstData("5"));
    EXPECT_EQ(target, 5u);
    uint64_t untouched = 9;
    maker(untouched);
    StartReceiveAndEnd(maker(), ConstData("77"));  // detached: nothing is stored
    EXPECT_EQ(untouched, 9u);
}

TEST(DataReceiver, IgnoreTakesEverything) {
    DataReceiver& ignore = DataReceiver::Ignore();
    EXPECT_EQ(&ignore, &DataReceiver::Ignore());
    StartReceiveAndEnd(ignore, ConstData("abc"));
}

// A class may be a receiver through two bases and still have one receiver part.
class Both : public StringReceiver, public DataAppender {
public:
    using StringReceiver::Receive;
    void Start() override { StringReceiver::Start(); }
    void Receive(ConstData d) override { StringReceiver::Receive(d); }
    void ReceiveEnd() override {}
};

TEST(DataReceiver, VirtualBaseGivesOneReceiverPart) {
    std::string s;
    Both both;
    both.StringReceiver::operator()(s);
    DataReceiver& r = both;
    StartReceiveAndEnd(r, ConstData("one"));
    EXPECT_EQ(s, "one");
}

}  // namespace
