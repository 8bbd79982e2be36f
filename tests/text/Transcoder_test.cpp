/*
 * Tests conversion between encodings in two ways: whole strings through Transcode and Transcoder,
 * and pieces pushed through a StreamTranscoder into a receiver that records what comes out. The
 * three sample arrays spell the same four characters in UTF-8, UTF-16 and UTF-32, so each serves
 * both as input and as expected result. The streaming tests follow one order of calls: Start,
 * Receive through Feed for each piece, then ReceiveEnd. Failures surface as InvalidTextEncoding,
 * and the recorder then shows how much had already gone downstream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/IANANamedTextEncoding.h"
#include "text/Transcoder.h"
#include "text/UString.h"

namespace {

// Plain vectors let EXPECT_EQ compare text unit by unit, length included.
template <class E>
using Units = std::vector<UnitOf<E>>;

// The view points into the vector, which must outlive it and keep its size meanwhile. Callers name
// E, because the unit type alone does not tell the encoding.
template <class E>
UStringRef<E> View(const Units<E>& units) {
    return UStringRef<E>(units.data(), units.data() + units.size());
}

// Copies the units, so the result outlives the temporary string that Whole passes in.
template <class E>
Units<E> UnitsOf(const AutoUString<E>& text) {
    return Units<E>(text.begin(), text.end());
}

// Naming both encodings at the call lets a braced list such as {0xC0, 0x80} become the source
// vector.
template <class To, class From>
Units<To> Whole(const Units<From>& source) {
    return UnitsOf(Transcode<To, From>(View<From>(source)));
}

// Records what a transcoder hands downstream.
template <class E>
class Recorder : public virtual UTextReceiver<E> {
public:
    int starts = 0;
    int ends = 0;
    // One entry for each Receive call, so a test can check where the output was cut as well as
    // what it says.
    std::vector<Units<E>> pieces;
    Units<E> All() const {
        Units<E> all;
        for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
        return all;
    }
    // Only counts: pieces of an earlier stream stay, so a second stream on the same recorder
    // appends to them.
    void Start(const E&) override { ++starts; }
    void Receive(ConstArrayOf<UnitOf<E>> units) override { pieces.emplace_back(units.begin(), units.end()); }
    void ReceiveEnd() override { ++ends; }
};

// Makes exactly one Receive call. Start and ReceiveEnd stay with the test, which can then split or
// truncate a stream at will.
template <class From>
void Feed(UTextReceiver<From>& receiver, const Units<From>& piece) {
    receiver.Receive(ConstArrayOf<UnitOf<From>>(piece.data(), piece.size()));
}

// The characters take one, two, three and four bytes here. In UTF-16 the last needs a pair:
// 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give
// 0xDE00.
const Units<UTF8> sampleUTF8 = {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
const Units<UTF16> sampleUTF16 = {0x0041, 0x00E9, 0x20AC, 0xD83D, 0xDE00};
const Units<UTF32> sampleUTF32 = {0x41, 0xE9, 0x20AC, 0x1F600};

}  // namespace

TEST(TranscoderTest, UnicodeEncodingsRoundTrip) {
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ((Whole<UTF16, UTF8>(sampleUTF8)), sampleUTF16);
    EXPECT_EQ((Whole<UTF32, UTF8>(sampleUTF8)), sampleUTF32);
    EXPECT_EQ((Whole<UTF8, UTF16>(sampleUTF16)), sampleUTF8);
    EXPECT_EQ((Whole<UTF32, UTF16>(sampleUTF16)), sampleUTF32);
    EXPECT_EQ((Whole<UTF8, UTF32>(sampleUTF32)), sampleUTF8);
    EXPECT_EQ((Whole<UTF16, UTF32>(sampleUTF32)), sampleUTF16);
    EXPECT_EQ((Whole<UTF32, UTF32>(sampleUTF32)), sampleUTF32);

    EXPECT_EQ((Whole<UTF8, UTF32>({0x10FFFF})), (Units<UTF8>{0xF4, 0x8F, 0xBF, 0xBF}));
    // The highest code point fills both halves of the pair: 0x10FFFF - 0x10000 = 0xFFFFF, so each
    // half adds 0x3FF to its base.
    EXPECT_EQ((Whole<UTF16, UTF32>({0x10FFFF})), (Units<UTF16>{0xDBFF, 0xDFFF}));
    // These values sit where the UTF-8 length changes: 0x07FF is the last with two bytes, 0x0800
    // the first with three and 0xFFFF the last with three.
    EXPECT_EQ((Whole<UTF8, UTF16>({0x07FF, 0x0800, 0xFFFF})),
              (Units<UTF8>{0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}));
}

TEST(TranscoderTest, EntryPointsTakeOwnedStrings) {
    const AutoUString<UTF16> owned = Transcode<UTF16, UTF8>(View<UTF8>(sampleUTF8));
    const CopiedUString<UTF16> copied(owned.Ref());
    EXPECT_EQ(UnitsOf(Transcode<UTF8, UTF16>(owned)), sampleUTF8);
    EXPECT_EQ(UnitsOf(Transcode<UTF8, UTF16>(copied)), sampleUTF8);
    EXPECT_EQ(UnitsOf(Transcoder<UTF32, UTF16>()(owned)), sampleUTF32);
}

// Overlong forms decode to the value they spell, and the UTF-32 target takes encoded surrogates and
// four-byte values beyond U+10FFFF: the strict check is the encoding validation's, not the transcoder's.
TEST(TranscoderTest, LenientUTF8RulesAreKept) {
    EXPECT_EQ((Whole<UTF16, UTF8>({0xC0, 0x80})), (Units<UTF16>{0x0000}));
    EXPECT_EQ((Whole<UTF16, UTF8>({0xE0, 0x80, 0x80})), (Units<UTF16>{0x0000}));
    // The lead byte gives 1 and the trail byte 0x3F: 1 * 64 + 63 = 0x7F, which one byte would have
    // spelled.
    EXPECT_EQ((Whole<UTF16, UTF8>({0xC1, 0xBF})), (Units<UTF16>{0x007F}));
    EXPECT_EQ((Whole<UTF32, UTF8>({0xC0, 0x80})), (Units<UTF32>{0}));
    EXPECT_EQ((Whole<UTF32, UTF8>({0xED, 0xA0, 0x80})), (Units<UTF32>{0xD800}));
    EXPECT_EQ((Whole<UTF32, UTF8>({0xF0, 0x80, 0x80, 0x80})), (Units<UTF32>{0}));
    // The largest value that four bytes can spell: 7 from the lead byte, then eighteen one bits.
    EXPECT_EQ((Whole<UTF32, UTF8>({0xF7, 0xBF, 0xBF, 0xBF})), (Units<UTF32>{0x1FFFFF}));
    // The last value below the surrogates, so the check that rejects 0xED 0xA0 0x80 must not catch
    // it.
    EXPECT_EQ((Whole<UTF16, UTF8>({0xED, 0x9F, 0xBF})), (Units<UTF16>{0xD7FF}));
}

TEST(TranscoderTest, InvalidInputFails) {
    // An encoded surrogate, and four-byte values that have no surrogate pair, into UTF-16.
    EXPECT_THROW((Whole<UTF16, UTF8>({0xED, 0xA0, 0x80})), InvalidTextEncoding);
    // This spells 0, which is below 0x10000 and so has no pair, although the three-byte spelling
    // of 0 is accepted. The next case spells 0x110000, one past the last code point.
    EXPECT_THROW((Whole<UTF16, UTF8>({0xF0, 0x80, 0x80, 0x80})), InvalidTextEncoding);
    EXPECT_THROW((Whole<UTF16, UTF8>({0xF4, 0x90, 0x80, 0x80})), InvalidTextEncoding);
    // Covers a missing trail byte, a stray one, a lead followed by ASCII, a byte that cannot lead,
    // and a cut after a good character. The longer cases show that having enough bytes left does
    // not hide the error.
    for (const Units<UTF8>& bad : std::vector<Units<UTF8>>{
             {0xC3}, {0x80}, {0xC3, 0x41}, {0x80, 0x41, 0x42, 0x43}, {0xF8, 0x80, 0x80, 0x80}, {0x41, 0xE2, 0x82}}) {
        EXPECT_THROW((Whole<UTF16, UTF8>(bad)), InvalidTextEncoding);
        EXPECT_THROW((Whole<UTF32, UTF8>(bad)), InvalidTextEncoding);
    }
    // A high surrogate without its low one, a lone low, a lone high at the end, and a pair in the
    // wrong order.
    for (const Units<UTF16>& bad : std::vector<Units<UTF16>>{{0xD83D, 0x0041}, {0xDE00}, {0xD83D}, {0xDE00, 0xD83D}}) {
        EXPECT_THROW((Whole<UTF8, UTF16>(bad)), InvalidTextEncoding);
        EXPECT_THROW((Whole<UTF32, UTF16>(bad)), InvalidTextEncoding);
    }
    // The first value past Unicode, both ends of the surrogate range, and the largest unit.
    for (uint32_t bad : {0x110000u, 0xD800u, 0xDFFFu, 0xFFFFFFFFu}) {
        EXPECT_THROW((Whole<UTF8, UTF32>({bad})), InvalidTextEncoding);
        EXPECT_THROW((Whole<UTF16, UTF32>({bad})), InvalidTextEncoding);
    }
}

TEST(TranscoderTest, AsciiAndLatin1ToUTF8) {
    EXPECT_EQ((Whole<UTF8, USAscii>({0x00, 0x41, 0x7F})), (Units<UTF8>{0x00, 0x41, 0x7F}));
    EXPECT_THROW((Whole<UTF8, USAscii>({0x41, 0x80})), InvalidTextEncoding);

    Recorder<UTF8> out;
    StreamTranscoder<UTF8, Latin1> latin1(out);
    latin1.Start(Latin1());
    // A Latin-1 unit is its own code point, so those from 0x80 up take two bytes: 0xE9 splits into
    // 3 and 0x29, giving 0xC3 0xA9.
    Feed<Latin1>(latin1, {0x41, 0xE9, 0xFF, 0x80});
    latin1.ReceiveEnd();
    EXPECT_EQ(out.All(), (Units<UTF8>{0x41, 0xC3, 0xA9, 0xC3, 0xBF, 0xC2, 0x80}));
}

TEST(TranscoderTest, EmptySourceStartsAndEndsWithoutReceive) {
    EXPECT_TRUE((Whole<UTF16, UTF8>({})).empty());
    Recorder<UTF16> out;
    StreamTranscoder<UTF16, UTF8> transcoder(out);
    transcoder.Start(UTF8());
    Feed<UTF8>(transcoder, {});
    transcoder.ReceiveEnd();
    EXPECT_EQ(out.starts, 1);
    EXPECT_EQ(out.ends, 1);
    EXPECT_TRUE(out.pieces.empty());
}

TEST(TranscoderTest, SequenceSplitOverPiecesDecodesOnce) {
    Recorder<UTF32> out32;
    StreamTranscoder<UTF32, UTF8> to32(out32);
    to32.Start(UTF8());
    // The piece ends after a lead byte, so the transcoder has to carry the unfinished character
    // over the next two calls.
    Feed<UTF8>(to32, {0x41, 0xF0});
    Feed<UTF8>(to32, {0x9F, 0x98});
    Feed<UTF8>(to32, {0x80});
    to32.ReceiveEnd();
    EXPECT_EQ(out32.All(), (Units<UTF32>{0x41, 0x1F600}));
    EXPECT_EQ(out32.ends, 1);

    Recorder<UTF16> out16;
    StreamTranscoder<UTF16, UTF8> to16(out16);
    to16.Start(UTF8());
    Feed<UTF8>(to16, {0xC3});
    // One piece both completes a character and begins the next.
    Feed<UTF8>(to16, {0xA9, 0xF0, 0x9F});
    Feed<UTF8>(to16, {0x98});
    Feed<UTF8>(to16, {0x80});
    to16.ReceiveEnd();
    EXPECT_EQ(out16.All(), (Units<UTF16>{0x00E9, 0xD83D, 0xDE00}));

    Recorder<UTF8> out8;
    StreamTranscoder<UTF8, UTF16> to8(out8);
    to8.Start(UTF16());
    Feed<UTF16>(to8, {0xD83D});
    Feed<UTF16>(to8, {0xDE00});
    to8.ReceiveEnd();
    EXPECT_EQ(out8.All(), (Units<UTF8>{0xF0, 0x9F, 0x98, 0x80}));
}

TEST(TranscoderTest, TruncatedSequenceFailsAtReceiveEndWithoutEndingDownstream) {
    Recorder<UTF16> out;
    StreamTranscoder<UTF16, UTF8> transcoder(out);
    transcoder.Start(UTF8());
    Feed<UTF8>(transcoder, {0x41, 0xF0, 0x9F});
    EXPECT_THROW(transcoder.ReceiveEnd(), InvalidTextEncoding);
    EXPECT_EQ(out.All(), (Units<UTF16>{0x41}));
    // Downstream gets no end signal, so it cannot take the truncated text for a complete one.
    EXPECT_EQ(out.ends, 0);

    // A later stream starts clean.
    transcoder.Start(UTF8());
    // Start must have dropped the pending 0xF0 0x9F, or 0x42 would be read as a bad trail byte.
    Feed<UTF8>(transcoder, {0x42});
    transcoder.ReceiveEnd();
    EXPECT_EQ(out.All(), (Units<UTF16>{0x41, 0x42}));
    EXPECT_EQ(out.ends, 1);

    Recorder<UTF32> out32;
    StreamTranscoder<UTF32, UTF16> from16(out32);
    from16.Start(UTF16());
    Feed<UTF16>(from16, {0x41, 0xD83D});
    EXPECT_THROW(from16.ReceiveEnd(), InvalidTextEncoding);
}

TEST(TranscoderTest, FailureInReceiveKeepsEarlierOutputAndDropsTheStage) {
    Recorder<UTF16> out;
    StreamTranscoder<UTF16, UTF8> transcoder(out);
    transcoder.Start(UTF8());
    Feed<UTF8>(transcoder, {0x41});
    // 0x42 converts before the stray 0x80 fails, but it is still in the stage and is lost. The
    // 0x41 from the earlier call had already been passed on.
    EXPECT_THROW(Feed<UTF8>(transcoder, {0x42, 0x80, 0x41, 0x42, 0x43}), InvalidTextEncoding);
    EXPECT_EQ(out.All(), (Units<UTF16>{0x41}));
}

TEST(TranscoderTest, OutputArrivesInPiecesNoLargerThanTheStage) {
    Recorder<UTF8> out;
    StreamTranscoder<UTF8, USAscii> ascii(out);
    ascii.Start(USAscii());
    Feed<USAscii>(ascii, Units<USAscii>(5000, 'a'));
    ascii.ReceiveEnd();
    EXPECT_GT(out.pieces.size(), 1u);
    for (const auto& piece : out.pieces) EXPECT_LE(piece.size(), 4096u);
    EXPECT_EQ(out.All(), Units<UTF8>(5000, 'a'));

    // Multi-byte characters are never cut between pieces.
    Recorder<UTF8> euros;
    StreamTranscoder<UTF8, UTF32> fromWide(euros);
    fromWide.Start(UTF32());
    // 4096 = 3 * 1365 + 1, so a completely filled piece would cut a three-byte character.
    Feed<UTF32>(fromWide, Units<UTF32>(3000, 0x20AC));
    fromWide.ReceiveEnd();
    ASSERT_GT(euros.pieces.size(), 1u);
    for (const auto& piece : euros.pieces) {
        EXPECT_LE(piece.size(), 4096u);
        EXPECT_EQ(piece.size() % 3, 0u);
    }
    EXPECT_EQ(euros.All().size(), 9000u);

    Recorder<UTF16> wide;
    StreamTranscoder<UTF16, UTF8> toWide(wide);
    toWide.Start(UTF8());
    Feed<UTF8>(toWide, Units<UTF8>(5000, 'b'));
    toWide.ReceiveEnd();
    // 2048 UTF-16 units are the same 4096 bytes.
    for (const auto& piece : wide.pieces) EXPECT_LE(piece.size(), 2048u);
    EXPECT_EQ(wide.All(), Units<UTF16>(5000, 'b'));
}
