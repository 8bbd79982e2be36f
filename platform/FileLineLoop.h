#pragma once

// FileLineLoop: reads a text file in a named encoding line by line through a buffer its caller supplies,
// without converting the whole file. Line endings are found by comparing the file's bytes with CR and LF
// encoded in the file's encoding, so any encoding ICU knows works, single-byte or multi-byte. A byte-order
// mark at the start of the file names the encoding, and the text starts after it.
//
// A line longer than the buffer, or one whose ending the buffer's end splits, comes in parts: every part but
// the last has an empty ending, and a character that the buffer's end cuts begins the next part. Callers
// join the parts until they see a non-empty ending:
//
//     FileLineLoop loop(buffer, path, 0, GetLocalEncoding(), false);
//     while (!loop.AtEnd()) {
//         accumulated += loop.TextWithoutEnding<UTF8>();
//         if (!loop.Ending().IsEmpty()) { Handle(accumulated); accumulated = {}; }
//         ++loop;
//     }
//
// It lives with the platform layer because it reads through FileReader; its text work is text/'s
// character sets. Lines are converted only by TextWithoutEnding, and validated then.

#include <cstdint>
#include <memory>

#include "core/ConstData.h"
#include "platform/FileReading.h"
#include "text/AutoUString.h"
#include "text/CharacterSet.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

// No character boundary was found at the end of a buffer-sized line: the file is not in the encoding it was
// expected to be in. A plain value, thrown by value.
class ExpectedFileEncodingMismatch {
public:
    explicit ExpectedFileEncodingMismatch(const IANANamedTextEncoding& expectedEncoding) : expected(expectedEncoding) {}
    IANANamedTextEncoding expected;
};

// The text without a final character that is cut off. Single-byte encodings are returned unchanged;
// throws ExpectedFileEncodingMismatch when no character boundary can be found.
UStringRef<IANANamedTextEncoding> TrimEndCharIfIncomplete(const UStringRef<IANANamedTextEncoding>& text);

class FileLineLoop {
public:
    // Opens the file at offset (counted from the end of a byte-order mark) and makes the first line current.
    // With tolerant set, conversion errors are ignored.
    FileLineLoop(Data buffer, FileReadingPath& path, uint64_t offset, const IANANamedTextEncoding& encoding,
                 bool tolerant);
    // No file yet: Start must be called before the loop is used.
    FileLineLoop(Data buffer, const IANANamedTextEncoding& encoding);
    FileLineLoop(const FileLineLoop&) = delete;
    FileLineLoop& operator=(const FileLineLoop&) = delete;

    void Start(FileReadingPath& path, uint64_t offset);
    // The next line, or the next part of a line.
    FileLineLoop& operator++();

    // The current line without its ending, inside the buffer.
    const UStringRef<IANANamedTextEncoding>& Line() const { return m_line; }
    // Empty, or one of CR, LF, CR LF, LF CR, directly after the line.
    const UStringRef<IANANamedTextEncoding>& Ending() const { return m_ending; }
    // No further line ending, and the file's data ends inside the buffer.
    bool Final() const { return m_final; }
    const uint8_t* ValidEnd() const { return m_validEnd; }
    // Bytes remain in the file after what was read.
    bool Unfinished() const { return m_reader.Unfinished(); }
    // The callers' end test: nothing is left to read and the current line begins at the end of the data.
    bool AtEnd() const { return (m_final || !Unfinished()) && m_line.begin() == m_validEnd; }
    // The file's encoding: the one given, or the one a byte-order mark names.
    const IANANamedTextEncoding& Encoding() const { return m_encoding; }

    // The current line converted to E (UTF8), through TranscodeHelper.
    template <class E>
    AutoUString<E> TextWithoutEnding() const;

    // Text in target: validated when already in it, else converted, both stopping at the first bad
    // character; a failure throws its CharacterSetResult with the context "FileLineLoop::TranscodeHelper".
    // With the tolerant flag, BadTranscodeHelper instead.
    AutoUString<IANANamedTextEncoding> TranscodeHelper(const IANANamedTextEncoding& target,
                                                       const UStringRef<IANANamedTextEncoding>& text) const;
    // A copy when the encodings are equal, else what the conversion gives, whatever it reports.
    AutoUString<IANANamedTextEncoding> BadTranscodeHelper(const IANANamedTextEncoding& target,
                                                          const UStringRef<IANANamedTextEncoding>& text) const;

private:
    UStringRef<IANANamedTextEncoding> View(const uint8_t* begin, const uint8_t* end) const
    {
        return UStringRef<IANANamedTextEncoding>(begin, end, m_encoding);
    }
    uint8_t* BufferStart() const { return m_buffer.m_begin; }
    uint8_t* BufferEnd() const { return m_buffer.m_end; }
    bool BufferFull() const { return m_validEnd == BufferEnd(); }
    // Whether [p, end) begins with the encoded CR or LF.
    bool StartsWith(const uint8_t* p, const uint8_t* end, const AutoUString<IANANamedTextEncoding>& what) const;
    bool StartsLineEndingChar(const uint8_t* p) const;
    // Too little of the full buffer follows a line end at p to hold a CR LF: the ending may be split.
    bool EndingMayBeSplit(const uint8_t* p) const;

    void ReadFromFile(uint8_t* from);
    // Moves [from, buffer end) to the buffer's start and fills the rest from the file.
    void MoveToStartAndRefill(const uint8_t* from);
    const uint8_t* FindLineEnd(const uint8_t* from, const uint8_t* to) const;
    UStringRef<IANANamedTextEncoding> FindEndingChars(const uint8_t* from) const;
    void GetLineFromStartOfBuffer();

    Data m_buffer;
    FileReader m_reader;
    const uint8_t* m_validEnd;
    IANANamedTextEncoding m_encoding;
    std::unique_ptr<CharacterSet> m_characterSet;
    int m_minCharSize = 1;
    AutoUString<IANANamedTextEncoding> m_cr;
    AutoUString<IANANamedTextEncoding> m_lf;
    UStringRef<IANANamedTextEncoding> m_line;
    UStringRef<IANANamedTextEncoding> m_ending;
    bool m_final = false;
    bool m_tolerant = false;
};

template <>
AutoUString<UTF8> FileLineLoop::TextWithoutEnding<UTF8>() const;
