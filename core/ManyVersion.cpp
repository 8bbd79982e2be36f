#include "core/ManyVersion.h"

#include <atomic>

#include "core/Ascii.h"
#include "core/AsciiNumerals.h"
#include "core/LittleEndian.h"

namespace {

uint32_t Longer(ConstManyVersionRef a, ConstManyVersionRef b) { return a.Count() > b.Count() ? a.Count() : b.Count(); }

// Dominates over the parts from index `from` on.
bool DominatesFrom(ConstManyVersionRef a, ConstManyVersionRef b, uint32_t from) {
    for (uint32_t i = from, n = Longer(a, b); i < n; ++i)
        if (a.Part(i) < b.Part(i)) return false;
    return true;
}

std::atomic<ManyVersionCRC32> g_crc{nullptr};

}  // namespace

bool operator==(ConstManyVersionRef a, ConstManyVersionRef b) {
    for (uint32_t i = 0, n = Longer(a, b); i < n; ++i)
        if (a.Part(i) != b.Part(i)) return false;
    return true;
}

bool operator<=(ConstManyVersionRef a, ConstManyVersionRef b) {
    for (uint32_t i = 0, n = Longer(a, b); i < n; ++i)
        if (a.Part(i) != b.Part(i)) return a.Part(i) < b.Part(i);
    return true;
}

bool Dominates(ConstManyVersionRef a, ConstManyVersionRef b) { return DominatesFrom(a, b, 0); }

bool StrictlyDominates(ConstManyVersionRef a, ConstManyVersionRef b) { return Dominates(a, b) && !(a == b); }

bool Conflicts(ConstManyVersionRef a, ConstManyVersionRef b) {
    const uint32_t common = a.Count() < b.Count() ? a.Count() : b.Count();
    for (uint32_t i = 0; i < common; ++i) {
        if (a.Part(i) == b.Part(i)) continue;
        return a.Part(i) > b.Part(i) ? !DominatesFrom(a, b, i + 1) : !DominatesFrom(b, a, i + 1);
    }
    return false;
}

bool SameVersions(uint32_t firstCount, ConstManyVersionRef a, uint32_t secondCount, ConstManyVersionRef b) {
    if (a.Count() == 0 && b.Count() == 0) return firstCount == secondCount;
    return a == b;
}

ManyVersion Sup(ConstManyVersionRef a, ConstManyVersionRef b) {
    ManyVersion result;
    const uint32_t n = Longer(a, b) < ManyVersion::size ? Longer(a, b) : ManyVersion::size;
    for (uint32_t i = 0; i < n; ++i) result.parts[i] = a.Part(i) > b.Part(i) ? a.Part(i) : b.Part(i);
    return result;
}

ManyVersion Inf(ConstManyVersionRef a, ConstManyVersionRef b) {
    ManyVersion result;
    const uint32_t n = Longer(a, b) < ManyVersion::size ? Longer(a, b) : ManyVersion::size;
    for (uint32_t i = 0; i < n; ++i) result.parts[i] = a.Part(i) < b.Part(i) ? a.Part(i) : b.Part(i);
    return result;
}

ConstManyVersionRef WithoutTrailingZeroes(ConstManyVersionRef v) {
    const uint32_t* end = v.end();
    while (end > v.begin() && end[-1] == 0) --end;
    return ConstManyVersionRef(v.begin(), end);
}

USAsciiStringOfCapacity<1407> ManyVersionToText(ConstManyVersionRef v) {
    const ConstManyVersionRef parts = WithoutTrailingZeroes(v);
    unsigned char text[1407];
    unsigned length = 0;
    for (uint32_t i = 0; i < parts.Count() && i < ManyVersion::size; ++i) {
        if (i) text[length++] = ',';
        const USAsciiStringOfCapacity<10> digits = MakeAsciiDecimalNumeral(parts.Part(i), 1);
        for (unsigned j = 0; j < digits.Length(); ++j) text[length++] = digits.Start()[j];
    }
    return USAsciiStringOfCapacity<1407>(ConstData(text, length));
}

ManyVersion TextToManyVersion(ConstData text) {
    ManyVersion version;
    ManyVersionMaker maker;
    DataReceiver& lexer = maker(version);
    lexer.Start();
    lexer.Receive(text);
    lexer.ReceiveEnd();
    return version;
}

ManyVersionLexer::ManyVersionLexer(EndLexemeAcceptor& end, NumeralLexemeAcceptor& numerals,
                                   CharacterLexemeAcceptor& characters, TextLexemeAcceptor& text)
    : Lexer(end), m_character(characters), m_numeral(numerals), m_space(Ascii::WhiteSpace()),
      m_text(ByteSet::All(), text) {}

Lexeme& ManyVersionLexer::ChooseLexeme(unsigned char first) {
    if (first == ',') return m_character;
    if (first >= '0' && first <= '9') return m_numeral;
    if (Ascii::WhiteSpace().Contains(first)) return m_space;
    return m_text;  // takes everything up to the end
}

ManyVersionMaker::ManyVersionMaker() : m_lexer(*this, *this, *this, *this) {}

DataReceiver& ManyVersionMaker::operator()(ManyVersion& version) {
    m_version = &version;
    m_written = 0;
    return m_lexer;
}

void ManyVersionMaker::Write(uint32_t part) {
    if (m_version && m_written < ManyVersion::size) m_version->parts[m_written++] = part;
}

void ManyVersionMaker::AcceptNumeral(Range<uint32_t>, uint64_t value) { Write(static_cast<uint32_t>(value)); }

void ManyVersionMaker::AcceptNumeralOverflow(Range<uint32_t>) { Write(0xFFFFFFFFu); }

void ManyVersionMaker::AcceptEnd(uint32_t) {
    if (!m_version) return;
    for (uint32_t i = m_written; i < ManyVersion::size; ++i) m_version->parts[i] = 0;
}

void DataSerialize(ByteSink& writer, ConstManyVersionRef v) {
    const ConstManyVersionRef parts = WithoutTrailingZeroes(v);
    const uint32_t count = parts.Count() < ManyVersion::size ? parts.Count() : ManyVersion::size;
    unsigned char record[1 + 4 * ManyVersion::size];
    record[0] = static_cast<unsigned char>(count);
    Data rest(record + 1, record + sizeof record);
    for (uint32_t i = 0; i < count; ++i) rest = rest << LittleEndian<4>(parts.Part(i));
    writer << ConstData(record, 1 + 4 * count);
}

void DataSerialize(DataReader& reader, ManyVersion& v) {
    unsigned char count = 0;
    reader >> Data(&count, 1);
    if (count > ManyVersion::size) throw RequiredValueWouldOverflow();
    ManyVersion read;
    for (unsigned i = 0; i < count; ++i) {
        unsigned char bytes[4];
        reader >> Data(bytes, 4);
        read.parts[i] = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }
    v = read;
}

void SetManyVersionCRC32(ManyVersionCRC32 crc) { g_crc.store(crc); }

uint32_t CRC(ConstManyVersionRef v) {
    const ConstManyVersionRef parts = WithoutTrailingZeroes(v);
    if (parts.Count() == 0) return 0;  // the CRC of no bytes
    const ManyVersionCRC32 crc = g_crc.load();
    if (!crc) throw ManyVersionChecksumUnavailable();
    const uint32_t count = parts.Count() < ManyVersion::size ? parts.Count() : ManyVersion::size;
    unsigned char bytes[4 * ManyVersion::size];
    Data rest(bytes, sizeof bytes);
    for (uint32_t i = 0; i < count; ++i) rest = rest << LittleEndian<4>(parts.Part(i));
    return crc(ConstData(bytes, 4 * count));
}
