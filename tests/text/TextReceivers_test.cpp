/*
 * Checks the classes that pass text on as a stream: Start announces the encoding, Receive brings
 * units, possibly in several parts, and ReceiveEnd closes the text. A labeller turns a byte stream
 * into such a text stream and a remover turns it back into bytes. A builder collects the units,
 * and a string receiver hands the collected text to its destination at the end. Appenders add to a
 * text that is already open, and readers work the other way, filling the caller's arrays from a
 * view.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ArrayOf.h"
#include "core/BufferOf.h"
#include "core/ConstData.h"
#include "core/StringReceiver.h"
#include "text/UString.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return EncodingCast<std::string>(text); }

// Borrows the literal's units without its final zero, so an empty literal gives an empty array.
ConstArrayOf<uint8_t> Units(const char* text) {
    const auto view = EncodingCast<UTF8>(text);
    return ConstArrayOf<uint8_t>(view.begin(), view.end());
}

// Records the calls it receives, as a text target would see them.
class RecordingTextReceiver : public virtual UTextReceiver<UTF8> {
public:
    std::vector<std::string> calls;
    void Start(const UTF8&) override { calls.push_back("start"); }
    // Copies the units, because the array only points at memory of the caller.
    void Receive(ConstArrayOf<uint8_t> units) override {
        calls.push_back(std::string(reinterpret_cast<const char*>(units.begin()), units.Count()));
    }
    void ReceiveEnd() override { calls.push_back("end"); }
};

// Overrides Receive alone; Start and ReceiveEnd keep the empty behaviour of the base, so a failure
// can come only from the units.
class FailingTextReceiver : public virtual UTextReceiver<UTF8> {
public:
    void Receive(ConstArrayOf<uint8_t>) override { throw std::runtime_error("target failed"); }
};

TEST(UTextReceiverTest, BaseDoesNothingAndHoldsNothing) {
    UTextReceiver<UTF16> base;
    base.Start(UTF16());
    base.ReceiveEnd();
    const uint16_t unit = 1;
    EXPECT_EQ(0u, base.SizeOfReceivedBytes(ConstArrayOf<uint16_t>(&unit, 1)));
}

TEST(UStringBuilderTest, EachStartBeginsANewTextWithTheHint) {
    UStringBuilder<UTF8> builder;
    EXPECT_EQ(256u, builder.CapacityHint());
    builder.Start(UTF8());
    builder.Receive(Units("old"));
    // A second Start without an end in between discards "old"; only what follows it is in the
    // result.
    builder.Start(UTF8());
    builder.Receive(Units("ab"));
    builder.Receive(Units(""));
    builder.Receive(Units("cd"));
    builder.ReceiveEnd();
    AutoUString<UTF8> text = builder.Finish();
    EXPECT_EQ("abcd", Str(text));
    EXPECT_EQ(256u, text.CapacityInUnits());
    // Finish gives the text away, so a second call finds the builder empty.
    EXPECT_EQ(0u, builder.Finish().SizeInUnits());

    builder.SetCapacityHint(10);  // raised to the inline 64
    builder.Start(UTF8());
    EXPECT_EQ(64u, builder.Finish().CapacityInUnits());
}

TEST(UStringBuilderTest, SizeOfReceivedBytesCountsUnitWidth) {
    UStringBuilder<UTF16> builder;
    builder.Start(UTF16());
    const uint16_t units[] = {'a', 'b', 'c'};
    builder.Receive(ConstArrayOf<uint16_t>(units, 3));
    // Counts what is already held together with the units offered: (3 + 2) units of 2 bytes make
    // 10.
    EXPECT_EQ(10u, builder.SizeOfReceivedBytes(ConstArrayOf<uint16_t>(units, 2)));
}

TEST(UStringReceiverTest, LabelledBytesBecomeACompactCopyAtTheEnd) {
    CopiedUString<UTF8> destination(U8("previous"));
    UStringReceiver<CopiedUString<UTF8>> receiver(destination);
    TextEncodingDataLabeller<UTF8> labeller(receiver);

    labeller.Start();
    labeller.Receive(ConstData("ab"));
    labeller.Receive(ConstData());
    labeller << ConstData("cd");
    EXPECT_EQ("previous", Str(destination));  // not touched before the end
    labeller.ReceiveEnd();
    EXPECT_EQ("abcd", Str(destination));
    // The text is built with a capacity of 256 but copied into the destination, which keeps only
    // its inline 64 units.
    EXPECT_EQ(64u, destination.CapacityInUnits());

    // A second stream through the same chain replaces the text.
    labeller.Start();
    labeller.Receive(ConstData("next"));
    labeller.ReceiveEnd();
    EXPECT_EQ("next", Str(destination));
}

TEST(UStringReceiverTest, AResultDestinationTakesTheBuiltText) {
    AutoUString<UTF8> destination;
    UStringReceiver<AutoUString<UTF8>> receiver(destination);
    receiver.Start(UTF8());
    receiver.Receive(Units("moved"));
    receiver.ReceiveEnd();
    EXPECT_EQ("moved", Str(destination));
    // This destination type takes over the built string itself, so the builder's capacity of 256
    // comes along.
    EXPECT_EQ(256u, destination.CapacityInUnits());
}

// The destination is written only in ReceiveEnd, so a stream that breaks off leaves the old text
// whole.
TEST(UStringReceiverTest, WithoutTheEndTheDestinationIsUnchanged) {
    CopiedUString<UTF8> destination(U8("kept"));
    UStringReceiver<CopiedUString<UTF8>> receiver(destination);
    TextEncodingDataLabeller<UTF8> labeller(receiver);
    labeller.Start();
    labeller.Receive(ConstData("partial"));
    EXPECT_EQ("kept", Str(destination));
}

TEST(TextEncodingDataLabellerTest, AnnouncesItsEncodingValue) {
    // Keeps copies of the announced name and of the units, so both can be checked after the stream
    // has ended.
    struct NameRecorder : UTextReceiver<IANANamedTextEncoding> {
        std::string name, text;
        void Start(const IANANamedTextEncoding& e) override { name = MakeString(e.Name()); }
        void Receive(ConstArrayOf<uint8_t> units) override {
            text.append(reinterpret_cast<const char*>(units.begin()), units.Count());
        }
    } recorder;
    // This encoding is a value and not just a type, so the labeller is given it here and passes it
    // to the target in Start.
    TextEncodingDataLabeller<IANANamedTextEncoding> labeller(recorder, IANANamedTextEncoding(ConstData("windows-1252")));
    labeller.Start();
    labeller.Receive(ConstData("\x80"));
    labeller.ReceiveEnd();
    EXPECT_EQ("windows-1252", recorder.name);
    // Labelling converts nothing: the byte 80 arrives as it was sent.
    EXPECT_EQ("\x80", recorder.text);
}

TEST(TextEncodingDataLabellerTest, TargetExceptionsPassThrough) {
    FailingTextReceiver failing;
    TextEncodingDataLabeller<UTF8> labeller(failing);
    labeller.Start();
    // The labeller does not catch what its target throws; the caller of Receive gets the
    // exception.
    EXPECT_THROW(labeller.Receive(ConstData("x")), std::runtime_error);
}

TEST(TextEncodingDataRemoverTest, PassesTheUnitsBytes) {
    std::string bytes;
    StringReceiver sink(bytes);
    TextEncodingDataRemover<UTF16> remover(sink);
    const uint16_t units[] = {0x0102, 0x0304};
    remover.Start(UTF16());
    remover.Receive(ConstArrayOf<uint16_t>(units, 2));
    remover.ReceiveEnd();
    ASSERT_EQ(4u, bytes.size());
    // Compared with the array in memory and not with fixed bytes, so the check holds for either
    // byte order.
    EXPECT_EQ(0, std::memcmp(bytes.data(), units, 4));
}

TEST(UTextAppenderTest, SeveralTextsJoinInOneOpenText) {
    RecordingTextReceiver target;
    UTextAppender<UTF8> appender(target);
    UTextConcatenator<UTF8> concatenator(target);
    // The appenders hold back Start and ReceiveEnd, so the test opens and closes the target
    // itself. That is why the record shows a single start and a single end around both texts.
    target.Start(UTF8());
    appender.Start(UTF8());
    appender.Receive(Units("one"));
    appender.ReceiveEnd();
    concatenator.Start(UTF8());
    concatenator.Receive(Units("two"));
    concatenator.ReceiveEnd();
    target.ReceiveEnd();
    EXPECT_EQ((std::vector<std::string>{"start", "one", "two", "end"}), target.calls);
}

TEST(UStringAppenderTest, AppendsToTheAttachedStringUntilTheEnd) {
    CopiedUString<UTF8> header(U8("text/plain"));
    UStringAppender<UTF8> appender;
    // Calling the appender with a string attaches it and yields the receiver to write to.
    // ReceiveEnd detaches it again, and later data is dropped.
    DataReceiver& receiver = appender(header);
    receiver.Start();
    receiver.Receive(ConstData("; charset="));
    receiver << ConstData("utf-8");
    receiver.ReceiveEnd();
    EXPECT_EQ("text/plain; charset=utf-8", Str(header));
    receiver.Receive(ConstData("dropped"));  // detached
    EXPECT_EQ("text/plain; charset=utf-8", Str(header));
}

TEST(UStringReaderTest, FillsArraysAndRefusesWhatItCannotFill) {
    UStringReader<UTF8> reader;
    // A reader with no text attached counts as finished, so asking it for units throws.
    EXPECT_TRUE(reader.Finished());
    uint8_t two[2] = {0, 0};
    EXPECT_THROW(reader >> ArrayOf<uint8_t>(two, 2), NoMoreText);

    // Named so that it stays alive while the reader takes units from it.
    const CopiedUString<UTF8> text(U8("abc"));
    reader(text);
    EXPECT_TRUE(reader.Unfinished());
    reader >> ArrayOf<uint8_t>(two, 2);
    EXPECT_EQ('a', two[0]);
    EXPECT_EQ('b', two[1]);
    uint8_t next[2] = {0, 0};
    // One unit is left for two places. It is delivered before the exception, so after a failure
    // the array is partly filled and the rest of the text is used up.
    EXPECT_THROW(reader >> ArrayOf<uint8_t>(next, 2), NoMoreText);
    EXPECT_EQ('c', next[0]);
    EXPECT_TRUE(reader.Finished());

    reader(U8(""));  // an empty view changes nothing
    EXPECT_TRUE(reader.Finished());
    reader(U8("xyz"));
    uint8_t window[8] = {};
    // A buffer may be filled in part: three of eight places are used, the count says so, and
    // nothing is thrown.
    BufferOf<uint8_t> buffer(ArrayOf<uint8_t>(window, 8));
    reader >> buffer;
    EXPECT_EQ(3u, buffer.count);
    EXPECT_EQ("xyz", std::string(reinterpret_cast<const char*>(window), 3));
    EXPECT_TRUE(reader.Finished());

    try {
        reader >> ArrayOf<uint8_t>(window, 1);
        FAIL() << "NoMoreText expected";
    } catch (const DebuggableException& e) {
        EXPECT_STREQ("NoMoreText", e.what());
    }
}

TEST(UTextReaderTest, AReaderThatStallsIsRefusedNotAwaited) {
    // Unfinished for ever but never delivering: filling an array must end.
    struct StalledReader : UTextReader<UTF8> {
        using UTextReader<UTF8>::operator>>;
        bool Finished() const override { return false; }
        StalledReader& operator>>(BufferOf<uint8_t>&) override { return *this; }
    } stalled;
    uint8_t units[4];
    // The filling loop cannot rely on Finished() alone. It must notice that a read added no units
    // and give up, or it would never return.
    EXPECT_THROW(stalled >> ArrayOf<uint8_t>(units, 4), NoMoreText);
}

}  // namespace
