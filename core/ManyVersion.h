#pragma once

// Many-part versions: site, file-list and mailbox versions of up to 128 unsigned 32-bit parts compared part
// by part. Trailing zero parts do not count ([1, 2] and [1, 2, 0] are one version) and the all-zero version
// is "no version". The text form joins the parts with ",".
//
// Upward links: the CRC is the crypto layer's CRC-32/BZIP2 checksum, installed with SetManyVersionCRC32
// when the relay starts. The SHA-1 fingerprint of the text form belongs to the crypto layer
// (crypto/ManyVersionSHA1.h). The record form writes to any ByteSink (the binary record writers of formats/
// are byte sinks).

#include <cstdint>

#include "core/ByteSink.h"
#include "core/ConstData.h"
#include "core/ConstDataOfCapacity.h"
#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "core/Lexer.h"
#include "core/CharacterLexeme.h"
#include "core/NumeralLexeme.h"
#include "core/RequiredValueWouldOverflow.h"

template <unsigned N>
class ManyVersionOfSize {
public:
    static constexpr unsigned size = N;
    ManyVersionOfSize() {
        for (uint32_t& p : parts) p = 0;
    }
    uint32_t parts[N];
};

// A read-only view {begin, end} over parts; an empty view is the zero version.
class ConstManyVersionRef {
public:
    ConstManyVersionRef() = default;
    ConstManyVersionRef(const uint32_t* begin, const uint32_t* end) : m_begin(begin), m_end(end) {}
    template <unsigned N>
    ConstManyVersionRef(const ManyVersionOfSize<N>& v) : m_begin(v.parts), m_end(v.parts + N) {}  // NOLINT

    const uint32_t* begin() const { return m_begin; }
    const uint32_t* end() const { return m_end > m_begin ? m_end : m_begin; }
    uint32_t Count() const { return m_end > m_begin ? static_cast<uint32_t>(m_end - m_begin) : 0u; }
    // Part i, 0 beyond the view.
    uint32_t Part(uint32_t i) const { return i < Count() ? m_begin[i] : 0u; }

private:
    const uint32_t* m_begin = nullptr;
    const uint32_t* m_end = nullptr;
};

// The view of no parts (both ends null): what a gather request gives when it has no many-version.
inline ConstManyVersionRef ManyVersionZero() { return ConstManyVersionRef(); }

using ManyVersion = ManyVersionOfSize<128>;
static_assert(sizeof(ManyVersion) == 512, "128 parts of 32 bits and nothing else");

bool operator==(ConstManyVersionRef a, ConstManyVersionRef b);
inline bool operator!=(ConstManyVersionRef a, ConstManyVersionRef b) { return !(a == b); }
// Lexicographic; with no difference a is the smaller or equal one.
bool operator<=(ConstManyVersionRef a, ConstManyVersionRef b);
inline bool operator<(ConstManyVersionRef a, ConstManyVersionRef b) { return !(b <= a); }
// Every part of a at least the part of b.
bool Dominates(ConstManyVersionRef a, ConstManyVersionRef b);
bool StrictlyDominates(ConstManyVersionRef a, ConstManyVersionRef b);
// Neither dominates the other.
bool Conflicts(ConstManyVersionRef a, ConstManyVersionRef b);
// With both views empty, whether the counts are equal; otherwise a == b.
bool SameVersions(uint32_t firstCount, ConstManyVersionRef a, uint32_t secondCount, ConstManyVersionRef b);

ManyVersion Sup(ConstManyVersionRef a, ConstManyVersionRef b);
ManyVersion Inf(ConstManyVersionRef a, ConstManyVersionRef b);
ConstManyVersionRef WithoutTrailingZeroes(ConstManyVersionRef v);

USAsciiStringOfCapacity<1407> ManyVersionToText(ConstManyVersionRef v);
// Never fails: each run of digits is a part, commas and white space separate, anything else ends the text.
ManyVersion TextToManyVersion(ConstData text);

class ManyVersionLexer : public Lexer {
public:
    ManyVersionLexer(EndLexemeAcceptor& end, NumeralLexemeAcceptor& numerals, CharacterLexemeAcceptor& characters,
                     TextLexemeAcceptor& text);
    Lexeme& ChooseLexeme(unsigned char first) override;

private:
    CharacterLexeme m_character;
    NumeralLexeme m_numeral;
    IgnoredTextLexeme m_space;
    TextLexeme m_text;
};

class ManyVersionMaker : private EndLexemeAcceptor,
                         private NumeralLexemeAcceptor,
                         private CharacterLexemeAcceptor,
                         private TextLexemeAcceptor {
public:
    ManyVersionMaker();
    // Binds the version, writing from its first part, and returns the lexer to feed.
    DataReceiver& operator()(ManyVersion& version);

private:
    void AcceptNumeral(Range<uint32_t> range, uint64_t value) override;
    void AcceptNumeralOverflow(Range<uint32_t> range) override;
    void AcceptCharacter(Range<uint32_t>, unsigned char) override {}
    void AcceptText(Range<uint32_t>, ConstData) override {}
    void AcceptEnd(uint32_t position) override;
    void Write(uint32_t part);

    ManyVersionLexer m_lexer;
    ManyVersion* m_version = nullptr;
    uint32_t m_written = 0;
};

// One byte with the count of parts without trailing zeros, then each part as 4 bytes, least significant
// first.
void DataSerialize(ByteSink& writer, ConstManyVersionRef v);
// A count above 128 throws RequiredValueWouldOverflow; a short stream the reader's NoMoreData.
void DataSerialize(DataReader& reader, ManyVersion& v);

// CRC-32/BZIP2 of the given bytes (the crypto layer's checksum receiver, inverted at the end).
using ManyVersionCRC32 = uint32_t (*)(ConstData bytes);
void SetManyVersionCRC32(ManyVersionCRC32 crc);
// Thrown by CRC while no checksum is installed.
class ManyVersionChecksumUnavailable : public DebuggableException {};
// The CRC of the parts without trailing zeros, each as 4 bytes least significant first; 0 for the zero version.
uint32_t CRC(ConstManyVersionRef v);
