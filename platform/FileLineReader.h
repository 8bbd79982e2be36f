#pragma once
// FileLineReader: a text file in the process's local encoding (or the encoding its byte-order mark names),
// line by line, each line whole, in UTF-8 and without its ending, however long it is. Built on FileLineLoop
// over a 2048-byte buffer inside the object. A line that does not convert throws the loop's
// CharacterSetResult; file errors pass through.

#include "platform/FileLineLoop.h"
#include "platform/FileLocation.h"
#include "platform/FileReading.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

class FileLineReader {
public:
    // Opens the file and reads its first line.
    explicit FileLineReader(const FileLocation& location);
    FileLineReader(const FileLineReader&) = delete;
    FileLineReader& operator=(const FileLineReader&) = delete;

    // A current line exists: false once the file has been read to its end.
    bool Unfinished() const { return m_unfinished; }
    FileLineReader& operator++();
    // The current line, valid until the next advance.
    const UStringRef<UTF8>& Line() const { return m_line; }

private:
    unsigned char m_buffer[2048];
    FileReadingPath m_path;
    FileLineLoop m_loop;
    bool m_unfinished = false;
    UStringRef<UTF8> m_line;
    AutoUString<UTF8> m_assembled;
};
