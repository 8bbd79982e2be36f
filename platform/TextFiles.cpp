/*
 * Reads and writes whole files. The readers share AppendChunks, which collects the bytes through a
 * fixed buffer and can let a byte-order mark choose the encoding; for text, NamedToUTF8 then
 * converts them through UTF-16 with ICU. Conversion waits until all the bytes are in memory, so a
 * character split between two chunks does no harm. The in-place writers differ in their argument
 * types and end in WriteConstDataToFilePath, which writes the bytes unconverted and closes the
 * path. The replacing writer goes through ReplaceFileWhole instead.
 */
#include "platform/TextFiles.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/DurableWrite.h"
#include "platform/FileReading.h"
#include "platform/FileReadingLoop.h"
#include "platform/TemporaryFiles.h"
#include "text/Local8Bit.h"

namespace {

constexpr unsigned kBufferSize = 65536 + 32;

// Copies the bytes without converting them, so the caller must pass bytes that are already in
// encoding E. The length test keeps memcpy from being called with a pointer that may be null for
// empty text.
template <class E>
AutoUString<E> Owned(const void* bytes, size_t length)
{
    AutoUString<E> text(E(), static_cast<unsigned>(length), static_cast<unsigned>(length));
    if (length != 0) std::memcpy(text.Get(), bytes, length);
    return text;
}

// The named encoding's bytes as UTF-8, invalid sequences substituted (ICU's converter with its default
// substituting callback).
AutoUString<UTF8> NamedToUTF8(const std::string& bytes, const IANANamedTextEncoding& encoding)
{
    // Empty input returns before the converter is opened, so an encoding name that ICU does not
    // know goes unnoticed for an empty file.
    if (bytes.empty()) return AutoUString<UTF8>();
    const std::string name(encoding.Name().Chars(), encoding.Name().Length());
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || !converter) throw TextFileEncodingUnavailable();
    // Closes the converter on every way out from here, including the exceptions below.
    std::unique_ptr<UConverter, void (*)(UConverter*)> owner(converter, &ucnv_close);
    // Two units per byte plus 16 is a first guess, 36 units for 10 bytes; the overflow branch
    // handles an encoding that needs more.
    std::vector<UChar> utf16(bytes.size() * 2 + 16);
    status = U_ZERO_ERROR;
    int32_t units = ucnv_toUChars(converter, utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
    // On overflow ICU returns the length it needs, so the second attempt fits, with one unit more
    // for the terminator. The status has to be cleared first, because ICU functions do nothing
    // when handed a failure, and the converter starts again from its initial state.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        utf16.resize(static_cast<size_t>(units) + 1);
        status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter);
        units = ucnv_toUChars(converter, utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &status);
    }
    if (U_FAILURE(status)) throw TextFileEncodingUnavailable();
    // Three bytes per unit are enough: a single unit takes at most three bytes in UTF-8, and a
    // surrogate pair takes four for its two units. Ten units get 34 bytes.
    std::vector<char> utf8(static_cast<size_t>(units) * 3 + 4);
    int32_t length = 0;
    status = U_ZERO_ERROR;
    // An unpaired surrogate becomes U+FFFD instead of failing the whole conversion.
    u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &length, utf16.data(), units, 0xFFFD, nullptr,
                       &status);
    if (U_FAILURE(status)) throw TextFileEncodingUnavailable();
    return Owned<UTF8>(utf8.data(), static_cast<size_t>(length));
}

// The encoding goes in as the fallback and comes out as the one BomEater reports for the first
// chunk; without eatMark it is left as it was. If there is nothing to read, out and encoding both
// stay unchanged.
void AppendChunks(const FileLocation& location, std::string& out, bool eatMark, IANANamedTextEncoding& encoding)
{
    FileReadingPath path(location, false);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBufferSize]);
    bool first = true;
    for (FileReadingLoop loop(Data(buffer.get(), buffer.get() + kBufferSize), path, 0); loop.Remaining() != 0;
         ++loop) {
        ConstData chunk = loop.Chunk();
        // A mark counts only at the very start of the file. The same bytes at the start of a later
        // chunk are content and must be kept.
        if (first && eatMark) {
            const UStringRef<IANANamedTextEncoding> text = BomEater(chunk, encoding);
            encoding = text.Encoding();
            chunk = ConstData(text.begin(), text.SizeInUnits());
        }
        first = false;
        out.append(chunk.Chars(), chunk.Length());
    }
    path.Close();
}

}  // namespace

AutoUString<UTF8> ReadFileIntoUString(const FileLocation& location, const IANANamedTextEncoding& fallback)
{
    std::string bytes;
    IANANamedTextEncoding encoding = fallback;
    AppendChunks(location, bytes, true, encoding);
    return NamedToUTF8(bytes, encoding);
}

// The text is converted twice, from the file's encoding to UTF-8 and from there to the local
// encoding.
std::string ReadFileIntoString(const FileLocation& location, const IANANamedTextEncoding& fallback)
{
    const AutoUString<UTF8> text = ReadFileIntoUString(location, fallback);
    const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(text.Ref());
    return std::string(local.begin(), local.end());
}

std::string ReadFileIntoRawString(const FileLocation& location)
{
    std::string bytes;
    // Only fills the parameter. As no mark is looked for, one at the start of the file stays in
    // the result.
    IANANamedTextEncoding unused;
    AppendChunks(location, bytes, false, unused);
    return bytes;
}

void WriteConstDataToFilePath(ConstData data, FileWritingPath& path)
{
    FileWriter writer(path, 0);
    writer << data;
    path.Close();
}

void WriteConstDataToFile(ConstData data, const FileLocation& location)
{
    FileWritingPath path(location, FileWritingPath::OpenNewFileOrAsNewFile());
    WriteConstDataToFilePath(data, path);
}

// The length comes from size(), so zero bytes inside the text are written as well.
void WriteStringToFile(const std::string& text, const FileLocation& location)
{
    WriteConstDataToFile(ConstData(text.data(), text.size()), location);
}

void WriteStringToFile(const std::string& text, FileWritingPath& path)
{
    WriteConstDataToFilePath(ConstData(text.data(), text.size()), path);
}

// The UTF-8 bytes go out without a byte-order mark, so a later ReadFileIntoUString depends on
// being given UTF-8 as its fallback.
void WriteUStringToFile(const UStringRef<UTF8>& text, const FileLocation& location)
{
    WriteConstDataToFile(ConstData(text.begin(), text.SizeInUnits()), location);
}

void WriteUStringToFile(const UStringRef<UTF8>& text, FileWritingPath& path)
{
    WriteConstDataToFilePath(ConstData(text.begin(), text.SizeInUnits()), path);
}

void WriteLStringToFile(const UStringRef<Local8Bit>& text, const FileLocation& location)
{
    WriteConstDataToFile(ConstData(text.begin(), text.SizeInUnits()), location);
}

void WriteLStringToFile(const UStringRef<Local8Bit>& text, FileWritingPath& path)
{
    WriteConstDataToFilePath(ConstData(text.begin(), text.SizeInUnits()), path);
}

// The encoding attached to the text is not recorded in the file. Unless the bytes themselves begin
// with a mark, a reader has to be given the same encoding as its fallback.
void WriteNStringToFile(const UStringRef<IANANamedTextEncoding>& text, const FileLocation& location)
{
    WriteConstDataToFile(ConstData(text.begin(), text.SizeInUnits()), location);
}

void WriteNStringToFile(const UStringRef<IANANamedTextEncoding>& text, FileWritingPath& path)
{
    WriteConstDataToFilePath(ConstData(text.begin(), text.SizeInUnits()), path);
}

void WriteConstDataToFileReplacing(ConstData data, const FileLocation& location)
{
    // Owner-only, as the temporary files these writers used were.
    ReplaceFileWhole(location, data, DurableWriteOptions{0600, false, false});
}
