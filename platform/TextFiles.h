#pragma once
// Whole-file reads and writes of text and bytes. The readers read through a FileReadingLoop with a buffer of
// 65,568 bytes; ReadFileIntoUString honours a byte-order mark at the start of the file and otherwise takes the
// fallback encoding, and substitutes what is invalid in that encoding instead of failing.
//
// The writers write in place (opened create-or-truncate, or into an open path from position 0, then closed).
// A file that holds state must instead be replaced whole: WriteConstDataToFileReplacing writes a temporary file
// beside it, forces it to disk and renames it over the old one, so a failure leaves the old file whole.

#include <string>

#include "core/ConstData.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"
#include "text/AutoUString.h"
#include "text/BomEater.h"
#include "text/IANANamedTextEncoding.h"
#include "text/UStringRef.h"

class TextFileEncodingUnavailable : public DebuggableException {};

AutoUString<UTF8> ReadFileIntoUString(const FileLocation& location, const IANANamedTextEncoding& fallback);
// ReadFileIntoUString, converted to the local 8-bit encoding.
std::string ReadFileIntoString(const FileLocation& location, const IANANamedTextEncoding& fallback);
// The bytes unchanged.
std::string ReadFileIntoRawString(const FileLocation& location);

void WriteConstDataToFile(ConstData data, const FileLocation& location);
void WriteConstDataToFilePath(ConstData data, FileWritingPath& path);
void WriteStringToFile(const std::string& text, const FileLocation& location);
void WriteStringToFile(const std::string& text, FileWritingPath& path);
void WriteUStringToFile(const UStringRef<UTF8>& text, const FileLocation& location);
void WriteUStringToFile(const UStringRef<UTF8>& text, FileWritingPath& path);
void WriteLStringToFile(const UStringRef<Local8Bit>& text, const FileLocation& location);
void WriteLStringToFile(const UStringRef<Local8Bit>& text, FileWritingPath& path);
void WriteNStringToFile(const UStringRef<IANANamedTextEncoding>& text, const FileLocation& location);
void WriteNStringToFile(const UStringRef<IANANamedTextEncoding>& text, FileWritingPath& path);

// Replaces the file whole: a temporary file in the same directory, fsync, rename over the old file, fsync of
// the directory. On failure the old file is left as it was and no temporary file remains.
void WriteConstDataToFileReplacing(ConstData data, const FileLocation& location);
