#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ByteSink.h"
#include "core/FileDataReceiver.h"
#include "core/HexDecoder.h"
#include "core/IntegerMaker.h"
#include "core/StartReceiveAndEnd.h"
#include "core/VectorAppender.h"

TEST(HexDecoder, DecodesEitherCaseAndRejectsEverythingElse) {
    EXPECT_EQ(HexDecode(ConstData("4a4B")), "\x4a\x4b");
    EXPECT_EQ(HexDecode(ConstData("")), "");
    EXPECT_EQ(HexDecode(ConstData("00ff7F")), std::string("\x00\xff\x7f", 3));
    EXPECT_THROW(HexDecode(ConstData("4a4")), InvalidHexDigit);   // odd count, found at Flush
    EXPECT_THROW(HexDecode(ConstData("4a 4b")), InvalidHexDigit);  // white space is not skipped
    EXPECT_THROW(HexDecode(ConstData("4a\n")), InvalidHexDigit);
    EXPECT_THROW(HexDecode(ConstData("0x10")), InvalidHexDigit);
    const unsigned char withNul[] = {'4', 0};
    EXPECT_THROW(HexDecode(ConstData(withNul, 2)), InvalidHexDigit);
}

TEST(HexDecoder, KeepsAFirstDigitAcrossCallsAndRoomLimits) {
    HexDecoder decoder;
    decoder();
    unsigned char storage[4];
    Buffer out(storage, storage + 4);
    ConstBuffer first(ConstData("4"));
    decoder(first, out);
    EXPECT_FALSE(decoder.Flushed());
    EXPECT_EQ(out.position, storage);
    ConstBuffer second(ConstData("a"));
    decoder(second, out);
    EXPECT_TRUE(decoder.Flushed());
    ASSERT_EQ(out.position, storage + 1);
    EXPECT_EQ(storage[0], 0x4a);

    // With one byte of room, the decoder takes the next first digit and stops.
    Buffer one(storage, storage + 1);
    ConstBuffer in(ConstData("0102"));
    decoder(in, one);
    EXPECT_EQ(storage[0], 0x01);
    EXPECT_EQ(in.Left(), 1u);
    EXPECT_FALSE(decoder.Flushed());
    Buffer more(storage, storage + 4);
    decoder(in, more);
    EXPECT_EQ(storage[0], 0x02);
    EXPECT_TRUE(decoder.Flushed());
    EXPECT_NO_THROW(decoder.Flush(more));
    ConstBuffer odd(ConstData("7"));
    decoder(odd, more);
    EXPECT_THROW(decoder.Flush(more), InvalidHexDigit);
}

TEST(IntegerMaker, StoresOnlyValidText) {
    struct Case {
        std::vector<std::string> pieces;
        uint32_t expected;
    };
    const Case cases[] = {
        {{" 42 "}, 42},
        {{"4", " ", "2"}, 42},
        {{"4294967295"}, 4294967295u},
        {{"4294967296"}, 7},
        {{"429496729", "6"}, 7},
        {{""}, 7},
        {{}, 7},
        {{"12a"}, 7},
        {{" "}, 7},
        {{"\t1\t"}, 1},
        {{"-1"}, 7},
        {{"1", "x", "2"}, 7},
    };
    for (const Case& c : cases) {
        uint32_t target = 7;
        IntegerMaker maker;
        DataReceiver& r = maker(target);
        r.Start();
        for (const std::string& p : c.pieces) r.Receive(ConstData(p.data(), p.size()));
        r.ReceiveEnd();
        EXPECT_EQ(target, c.expected) << (c.pieces.empty() ? "" : c.pieces[0]);
    }
    IntegerMaker checker;
    StartReceiveAndEnd(checker(), ConstData("99"));
    EXPECT_FALSE(checker.Invalid());
    EXPECT_EQ(checker.Value(), 99u);
}

TEST(VectorAppender, AppendsAfterWhatIsThere) {
    std::vector<unsigned char> bytes{'x'};
    VectorAppender appender;
    StartReceiveAndEnd(appender(bytes), ConstData("ab"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "xab");
    EXPECT_EQ(appender.Target(), nullptr);
}

namespace {
class CollectingSink : public ByteSink {
public:
    std::string bytes;
    CollectingSink& operator<<(ConstData d) override {
        bytes += MakeString(d);
        return *this;
    }
};
}  // namespace

TEST(FileDataReceiver, WritesThroughTheWriter) {
    CollectingSink sink;
    FileDataReceiver receiver(sink);
    StartReceiveAndEnd(receiver, ConstData("hello"));
    receiver.Start();
    receiver.Receive(ConstData(" again"));
    receiver.ReceiveEnd();
    EXPECT_EQ(sink.bytes, "hello again");
}
