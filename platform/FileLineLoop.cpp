/*
 * Walks a file line by line through one fixed buffer and converts a line's text only on request.
 * Start settles the encoding from the byte order mark, fills the buffer and finds the first line;
 * operator++ moves on, shifting unread bytes to the front and refilling when the rest holds no
 * complete line. m_line and m_ending are views into that buffer, so a step that refills it
 * overwrites what they showed. A line too long for the buffer comes out in parts cut between
 * characters, with an empty ending until the line end is reached.
 */
#include "platform/FileLineLoop.h"

#include <cstring>

#include <unicode/ucnv.h>

#include "text/BomEater.h"
#include "text/EncodingValidation.h"
#include "text/MakeUString.h"
#include "text/ProcessEncodings.h"

namespace {

const char transcodeContext[] = "FileLineLoop::TranscodeHelper";

// The failure as thrown: the status, the call and where, never the bytes at which it stopped (a line of a
// settings file may hold a secret).
[[noreturn]] void ThrowWithContext(const CharacterSetResult& result)
{
    CharacterSetResult thrown(result);
    thrown.context = transcodeContext;
    thrown.invalidCharacters.clear();
    ThrowCharacterSetResult(thrown);
}

bool IsUTF8Label(const IANANamedTextEncoding& encoding)
{
    return encoding == IANANamedTextEncoding(ConstData("UTF-8"));
}

// Walks back to the last byte that is ASCII or starts a sequence that fits before the end, and
// cuts the text after that character. For 61 E2 82 the E2 needs three bytes and has two, so the
// search goes on to 61 and one byte is kept; for 61 C3 A9 all three are.
UStringRef<IANANamedTextEncoding> TrimUTF8(const UStringRef<IANANamedTextEncoding>& text)
{
    const uint8_t* const begin = text.begin();
    const uint8_t* const end = text.end();
    for (const uint8_t* p = end; p-- > begin;) {
        const uint8_t b = *p;
        if (b < 0x80) return UStringRef<IANANamedTextEncoding>(begin, p + 1, text.Encoding());
        unsigned length = 0;
        if (b >= 0xC0 && b <= 0xDF)
            length = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            length = 3;
        else if (b >= 0xF0 && b <= 0xF7)
            length = 4;
        else if (b >= 0xF8 && b <= 0xFB)
            length = 5;
        else if (b == 0xFC || b == 0xFD)
            length = 6;
        if (length != 0 && static_cast<unsigned>(end - p) >= length)
            return UStringRef<IANANamedTextEncoding>(begin, p + length, text.Encoding());
    }
    throw ExpectedFileEncodingMismatch(text.Encoding());
}

// Decodes one character at p and steps back while the converter reports it cut. UTF-16LE bytes 41
// 00 42 00 3D D8 end in half a surrogate pair: p goes from 4 to 2, reads 42 00, and next, now at
// 4, becomes the new end.
UStringRef<IANANamedTextEncoding> TrimMultiByte(const UStringRef<IANANamedTextEncoding>& text, const CharacterSet& set)
{
    const char* const begin = reinterpret_cast<const char*>(text.begin());
    const char* const end = begin + text.SizeInUnits();
    // Characters start at multiples of the smallest character size from the text's start.
    const unsigned step = set.MinCharSize() > 0 ? static_cast<unsigned>(set.MinCharSize()) : 1u;
    // Needs a non-empty text, which TrimEndCharIfIncomplete makes sure of. A size of 7 with step 2
    // starts at 6.
    const char* p = begin + (text.SizeInUnits() - 1) / step * step;
    UErrorCode status = U_ZERO_ERROR;
    const char* next = p;
    for (;;) {
        ucnv_reset(set.Converter());
        status = U_ZERO_ERROR;
        next = p;
        ucnv_getNextUChar(set.Converter(), &next, end, &status);
        const bool cut = status == U_INVALID_CHAR_FOUND || status == U_TRUNCATED_CHAR_FOUND ||
                         status == U_ILLEGAL_CHAR_FOUND;
        if (!cut || p == begin) break;
        p -= step;
    }
    if (U_FAILURE(status) || p == begin) throw ExpectedFileEncodingMismatch(text.Encoding());
    return UStringRef<IANANamedTextEncoding>(text.begin(), reinterpret_cast<const uint8_t*>(next), text.Encoding());
}

}  // namespace

UStringRef<IANANamedTextEncoding> TrimEndCharIfIncomplete(const UStringRef<IANANamedTextEncoding>& text)
{
    if (text.IsEmpty()) return text;
    if (IsUTF8Label(text.Encoding())) return TrimUTF8(text);
    const CharacterSet set(text.Encoding().Name(), CharacterSet::StopOnInvalidCharacter, true);
    // Every character of a one-byte encoding is complete (ISO-8859-1 and US-ASCII are not ICU's SBCS type).
    if (set.IsSingleByte() || set.MaxCharSize() == 1) return text;
    if (set.IsUTF8()) return TrimUTF8(text);
    return TrimMultiByte(text, set);
}

FileLineLoop::FileLineLoop(Data buffer, FileReadingPath& path, uint64_t offset, const IANANamedTextEncoding& encoding,
                           bool tolerant)
    : FileLineLoop(buffer, encoding)
{
    // Set before Start, which transcodes CR and LF through TranscodeHelper and so already depends
    // on it.
    m_tolerant = tolerant;
    Start(path, offset);
}

FileLineLoop::FileLineLoop(Data buffer, const IANANamedTextEncoding& encoding)
    : m_buffer(buffer), m_validEnd(buffer.m_begin), m_encoding(encoding)
{
    m_line = View(BufferStart(), BufferStart());
    m_ending = m_line;
}

void FileLineLoop::Start(FileReadingPath& path, uint64_t offset)
{
    m_final = false;

    // The mark is read from the file's start whatever the offset, and the offset counts from after
    // it: with a three-byte UTF-8 mark, offset 10 starts reading at byte 13.
    unsigned char head[4];
    FileReader markReader(path, 0);
    Buffer markArea(head, head + sizeof head);
    while (markArea.position < markArea.end) {
        unsigned char* before = markArea.position;
        markReader >> markArea;
        if (markArea.position == before) break;
    }
    const ConstData start(head, markArea.position);
    const UStringRef<IANANamedTextEncoding> afterMark = BomEater(start, m_encoding);
    m_encoding = afterMark.Encoding();
    const unsigned markLength = static_cast<unsigned>(afterMark.begin() - head);

    m_reader.Start(path, offset + markLength);
    m_validEnd = BufferStart();
    ReadFromFile(BufferStart());

    m_characterSet.reset(new CharacterSet(m_encoding.Name(), CharacterSet::StopOnInvalidCharacter, true));
    m_minCharSize = m_characterSet->MinCharSize() > 0 ? m_characterSet->MinCharSize() : 1;
    const IANANamedTextEncoding& utf8 = GetUTF8Encoding();
    // CR and LF are kept in the file's own encoding, so lines are found by comparing raw bytes.
    // This needs the final m_encoding and must come before the first search.
    m_cr = TranscodeHelper(m_encoding, UStringRef<IANANamedTextEncoding>(
                                           reinterpret_cast<const uint8_t*>("\r"),
                                           reinterpret_cast<const uint8_t*>("\r") + 1, utf8));
    m_lf = TranscodeHelper(m_encoding, UStringRef<IANANamedTextEncoding>(
                                           reinterpret_cast<const uint8_t*>("\n"),
                                           reinterpret_cast<const uint8_t*>("\n") + 1, utf8));
    GetLineFromStartOfBuffer();
}

void FileLineLoop::ReadFromFile(uint8_t* from)
{
    Buffer area(from, BufferEnd());
    // Reads until the buffer is full or a read adds nothing. A buffer that is not full therefore
    // means the end of the file, and operator++ relies on that.
    while (area.position < area.end) {
        unsigned char* before = area.position;
        m_reader >> area;
        if (area.position == before) break;
    }
    m_validEnd = area.position;
}

void FileLineLoop::MoveToStartAndRefill(const uint8_t* from)
{
    const unsigned kept = static_cast<unsigned>(m_validEnd - from);
    // The ranges can overlap, hence memmove. Views into the buffer are stale afterwards, so each
    // caller sets m_line and m_ending again.
    if (kept != 0 && from != BufferStart()) std::memmove(BufferStart(), from, kept);
    m_validEnd = BufferStart() + kept;
    if (BufferStart() + kept < BufferEnd()) ReadFromFile(BufferStart() + kept);
}

bool FileLineLoop::StartsWith(const uint8_t* p, const uint8_t* end,
                              const AutoUString<IANANamedTextEncoding>& what) const
{
    const unsigned n = what.SizeInUnits();
    return n != 0 && static_cast<unsigned>(end - p) >= n && std::memcmp(p, what.begin(), n) == 0;
}

bool FileLineLoop::StartsLineEndingChar(const uint8_t* p) const
{
    return StartsWith(p, m_validEnd, m_cr) || StartsWith(p, m_validEnd, m_lf);
}

// With one-byte characters, a CR in the last byte of a full buffer is 1 away and 1 < 2, so its LF
// may still be in the file; a CR two bytes from the end is not split.
bool FileLineLoop::EndingMayBeSplit(const uint8_t* p) const
{
    // Counted in characters, so that a CR LF of a two-byte encoding is not split into two endings. Only a
    // full buffer can be continued from the file.
    return BufferFull() && BufferEnd() - p < 2 * m_minCharSize;
}

const uint8_t* FileLineLoop::FindLineEnd(const uint8_t* from, const uint8_t* to) const
{
    const unsigned size = static_cast<unsigned>(to - from);
    // Stepping by whole characters avoids false hits, so from must be a character start. UTF-16LE
    // bytes 41 0A 00 01 hold 0A 00, an LF, at offset 1, but only offsets 0 and 2 are tried.
    for (unsigned i = 0; i < size; i += static_cast<unsigned>(m_minCharSize)) {
        if (StartsWith(from + i, to, m_cr) || StartsWith(from + i, to, m_lf)) return from + i;
    }
    return to;
}

UStringRef<IANANamedTextEncoding> FileLineLoop::FindEndingChars(const uint8_t* from) const
{
    const unsigned rest = static_cast<unsigned>(m_validEnd - from);
    // Callers pass the position of a line end or m_validEnd, so a single smallest character left
    // here is the ending by itself.
    if (rest == 0 || rest == static_cast<unsigned>(m_minCharSize)) return View(from, m_validEnd);
    const AutoUString<IANANamedTextEncoding>* first = nullptr;
    const AutoUString<IANANamedTextEncoding>* second = nullptr;
    if (StartsWith(from, m_validEnd, m_cr)) {
        first = &m_cr;
        second = &m_lf;
    } else if (StartsWith(from, m_validEnd, m_lf)) {
        first = &m_lf;
        second = &m_cr;
    } else {
        return View(m_validEnd, m_validEnd);
    }
    const uint8_t* after = from + first->SizeInUnits();
    // CR LF and LF CR each count as one ending; a doubled CR or LF is not joined, which keeps the
    // empty line between them.
    if (StartsWith(after, m_validEnd, *second)) after += second->SizeInUnits();
    return View(from, after);
}

void FileLineLoop::GetLineFromStartOfBuffer()
{
    const uint8_t* pos = FindLineEnd(BufferStart(), m_validEnd);
    m_line = View(BufferStart(), pos);
    if (EndingMayBeSplit(pos)) {
        m_ending = View(pos, pos);
        // Trimming may pull the line's end back while m_ending stays at pos; that gap tells
        // operator++ that a character was cut.
        m_line = TrimEndCharIfIncomplete(m_line);
    } else {
        m_ending = FindEndingChars(pos);
    }
}

FileLineLoop& FileLineLoop::operator++()
{
    // A line ending split by the buffer's end: complete it from the file.
    if (m_line.begin() == BufferStart() && m_ending.IsEmpty() && m_ending.begin() == m_line.end() &&
        m_line.end() < BufferEnd() && EndingMayBeSplit(m_line.end()) && StartsLineEndingChar(m_line.end())) {
        // With a four-byte buffer and the file abc CR LF d, the first part is abc with an empty
        // ending. This step moves the CR to the front, reads LF d behind it and gives an empty
        // line whose ending is CR LF.
        MoveToStartAndRefill(m_line.end());
        m_line = View(BufferStart(), BufferStart());
        m_ending = FindEndingChars(BufferStart());
        return *this;
    }

    const uint8_t* const from = m_ending.end();
    const uint8_t* const pos = FindLineEnd(from, m_validEnd);
    if (pos < m_validEnd) {
        if (EndingMayBeSplit(pos)) {
            // Moving the line to the front makes room for the rest of its ending: a LF bcd CR in
            // six bytes becomes bcd CR, and an LF read next joins the CR.
            MoveToStartAndRefill(from);
            GetLineFromStartOfBuffer();
        } else {
            m_line = View(from, pos);
            m_ending = FindEndingChars(pos);
        }
        return *this;
    }
    if (!BufferFull()) {
        // The file has no more bytes, so the rest is the last line: b after a LF b, empty after a
        // LF.
        m_final = true;
        m_line = View(from, m_validEnd);
        m_ending = View(m_validEnd, m_validEnd);
        return *this;
    }
    // No line end in a full buffer: carry the rest, a cut character included, into the next part.
    const uint8_t* start = m_line.end() == m_ending.begin() ? m_ending.end() : m_line.end();
    MoveToStartAndRefill(start);
    GetLineFromStartOfBuffer();
    return *this;
}

AutoUString<IANANamedTextEncoding> FileLineLoop::TranscodeHelper(const IANANamedTextEncoding& target,
                                                                 const UStringRef<IANANamedTextEncoding>& text) const
{
    if (m_tolerant) return BadTranscodeHelper(target, text);
    if (text.Encoding() == target) {
        const CharacterSetResult result = ValidateEncoding(text, target);
        if (!result.IsSuccess()) ThrowWithContext(result);
        return MakeUString(text);
    }
    const CharacterSet source(text.Encoding().Name(), CharacterSet::StopOnInvalidCharacter, true);
    const CharacterSet targetSet(target.Name(), CharacterSet::StopOnInvalidCharacter, true);
    AutoUString<IANANamedTextEncoding> converted;
    const CharacterSetResult result = source.Convert(text, targetSet, converted);
    if (!result.IsSuccess()) ThrowWithContext(result);
    return converted;
}

AutoUString<IANANamedTextEncoding> FileLineLoop::BadTranscodeHelper(const IANANamedTextEncoding& target,
                                                                    const UStringRef<IANANamedTextEncoding>& text) const
{
    // The bytes pass unchecked here, so tolerant UTF-8 text can still hold invalid sequences; the
    // strict path validates them.
    if (text.Encoding() == target) return MakeUString(text);
    // Substituting, so that a bad character costs only itself and never the whole line.
    const CharacterSet source(text.Encoding().Name(), CharacterSet::SubstituteInvalidCharacters, false);
    const CharacterSet targetSet(target.Name(), CharacterSet::SubstituteInvalidCharacters, false);
    AutoUString<IANANamedTextEncoding> converted;
    source.Convert(text, targetSet, converted);
    return converted;
}

template <>
AutoUString<UTF8> FileLineLoop::TextWithoutEnding<UTF8>() const
{
    // Converting the parts of a long line one by one works because they are cut at character
    // boundaries.
    const AutoUString<IANANamedTextEncoding> text = TranscodeHelper(GetUTF8Encoding(), m_line);
    return MakeUString(UStringRef<UTF8>(text.begin(), text.end()));
}
