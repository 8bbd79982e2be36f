/*
 * Unpacks a stream of records into files below a folder. The stream form looks at the first bytes,
 * puts them back, and runs ReadRecords on the stream itself or on an inflater read ahead by a
 * second thread. ReadRecords places each name, writes the content through a SiteFileTarget and
 * notes the finished file in a SiteFileSync, which is synced at the end on success and on failure
 * alike. Records follow one another without separators, so content must be read to its exact size
 * even when it is not wanted.
 */
#include "site/ReadArchive.h"

#include <memory>
#include <string>
#include <vector>

#include "core/PushBackDataReader.h"
#include "core/SectionReader.h"
#include "formats/CompressedFileSignature.h"
#include "formats/FormatError.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileReading.h"
#include "platform/MakeSafeSubLocation.h"
#include "site/CompressedFileReader.h"
#include "site/ReadAheadReader.h"
#include "site/ReadExactly.h"
#include "site/SiteFileTarget.h"
#include "text/Local8Bit.h"
#include "text/UStringRefIgnoringCase.h"
#include "text/time/TextToTime.h"

namespace {

UStringRef<UTF8> U8Of(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    return UStringRef<UTF8>(b, b + bytes.size());
}

// At most 8 bytes fit into raw. The last byte read is the highest: 2C 01 00 00 gives 0x012C, which
// is 300.
uint64_t ReadLittleEndian(DataReader& reader, unsigned bytes)
{
    unsigned char raw[8];
    ReadExactly(reader, Data(raw, bytes));
    uint64_t value = 0;
    for (unsigned i = bytes; i-- > 0;)
        value = (value << 8) | raw[i];
    return value;
}

void Discard(DataReader& reader, uint64_t size)
{
    SectionReader section(reader, size);
    unsigned char block[2048];
    while (section.Remaining() != 0) {
        const uint64_t want = section.Remaining() < sizeof block ? section.Remaining() : sizeof block;
        ReadExactly(section, Data(block, static_cast<unsigned>(want)));
    }
}

void CopyInto(DataReader& reader, uint64_t size, FileWritingPath& file)
{
    SectionReader section(reader, size);
    FileDataSink sink(FileDataSink::DoNotFlush);  // forced to disk with the archive's other files at the end
    DataReceiver& out = sink(file, 0);
    out.Start();
    std::vector<unsigned char> buffer(65536);
    unsigned char* const block = buffer.data();
    // A size of 150000 goes as 65536, 65536 and 18928 bytes; a size of 0 skips the loop, so the
    // sink gets just Start and ReceiveEnd.
    while (section.Remaining() != 0) {
        const uint64_t want = section.Remaining() < buffer.size() ? section.Remaining() : buffer.size();
        ReadExactly(section, Data(block, static_cast<unsigned>(want)));
        out.Receive(ConstData(block, static_cast<unsigned>(want)));
    }
    out.ReceiveEnd();
}

void ReadRecords(DataReader& records, const FileLocation& folder, SiteFileSync& written)
{
    // Asked once: reading the mask costs four system calls, and an archive may hold thousands of files.
    const mode_t mode = NewSiteFileMode();
    // A record is an optional '2' for a UTF-8 name, then '_' or '1', the name's length and bytes,
    // the time's length and text, the size in 4 bytes after '_' or 8 after '1', and the content. A
    // name length of 0 ends the archive, so '_' and a zero byte make an empty one.
    for (;;) {
        unsigned char kind = ReadByte(records);
        const bool utf8Name = kind == '2';
        if (utf8Name)
            kind = ReadByte(records);
        if (kind != '_' && kind != '1')
            throw FormatError();
        const unsigned nameLength = ReadByte(records);
        if (nameLength == 0)
            return;
        std::string name(nameLength, '\0');
        ReadExactly(records, Data(&name[0], nameLength));
        // The stored length may count a closing zero byte; left in, it would become part of the
        // file name.
        if (name.back() == '\0')
            name.pop_back();
        const unsigned timeLength = ReadByte(records);
        if (timeLength == 0)
            throw FormatError();
        std::string timeText(timeLength, '\0');
        ReadExactly(records, Data(&timeText[0], timeLength));
        const uint64_t size = ReadLittleEndian(records, kind == '1' ? 8 : 4);

        if (!utf8Name) {
            const auto* b = reinterpret_cast<const char*>(name.data());
            const AutoUString<UTF8> converted = UnixPlatform::ToUTF8(UStringRef<Local8Bit>(b, b + name.size()));
            name.assign(reinterpret_cast<const char*>(converted.begin()), converted.SizeInUnits());
        }
        // Done after the conversion: in UTF-8 the backslash's byte stands for nothing else, while
        // in some local encodings it can be the second half of a character.
        for (char& c : name)
            if (c == '\\')
                c = '/';
        const FileLocation target = MakeSafeSubLocation(folder, U8Of(name));
        const bool nothingLeft = target.Compare(folder) == 0;

        // A closing slash marks a folder, which may have no content: a name stored as "a\b\" is
        // "a/b/" by now.
        if (!name.empty() && name.back() == '/') {
            if (size != 0)
                throw FormatError();
            if (nameLength != 1 && !nothingLeft) {
                RequireNoLinkBelow(folder, target);
                CreateDirectoryTree(target);
            }
            continue;
        }
        if (nothingLeft) {
            Discard(records, size);
            continue;
        }
        SiteFileTarget file(folder, target, mode);
        CopyInto(records, size, file.Path());
        const Instant modified(TextToTime(U8Of(timeText)));
        file.SetModificationTime(UnixPlatform::FileItem().RoundToFileSystem(modified));
        // The file takes its place only now, with content and time complete; the sync is left to
        // the end through written.
        file.CommitUnsynced();
        written.Add(target);
    }
}

}  // namespace

void ReadArchive(const FileLocation& archive, const FileLocation& folder, uint64_t limit)
{
    FileReadingPath path(archive, false);
    FileReader reader(path, 0);
    ReadArchive(reader, folder, limit);
}

void ReadArchive(DataReader& source, const FileLocation& folder, uint64_t limit)
{
    PushBackDataReader wrapped(source);
    // Up to eight bytes decide the form; a shorter stream (the two-byte empty archive) is plain.
    unsigned char start[8];
    Buffer head(Data(start, sizeof start));
    while (!head.Full() && wrapped.Unfinished())
        wrapped >> head;
    const ConstData seen(start, head.position);
    wrapped.PushBack(seen);
    // Files are forced to disk together once all are written: one sync per file costs milliseconds each.
    SiteFileSync written;
    try {
        if (seen == CompressedFileSignature()) {
            auto inflated = std::make_unique<CompressedFileReader>();
            inflated->SetLimit(limit);
            inflated->Start(wrapped);
            {
                // Inflating on a thread of its own while this one makes the files.
                ReadAheadReader ahead(*inflated);
                // The reader ends with this block and joins its thread, so Produced can be read
                // below without a race.
                ReadRecords(ahead, folder, written);
            }
            // Reading ahead may have taken the stream past its limit after the last record was handed out.
            if (limit != 0 && inflated->Produced() > limit)
                throw UntrustedByteLimitExceeded();
        } else {
            ReadRecords(wrapped, folder, written);
        }
    } catch (...) {
        // Files already in place are synced here too; a failure of that sync is dropped so that
        // the caller gets the first one.
        try {
            written.Sync();
        } catch (...) {
        }
        throw;
    }
    written.Sync();
}

bool ArchivedReservedName(const FileName& name)
{
    const UStringRef<UTF8> text = name.NameURef();
    if (!text.IsEmpty() && text.begin()[0] == '_')
        return true;
    // The whole name is compared: "INDEX.TXT" is reserved, "Index.txt.bak" is not.
    for (const auto& reserved : {U8("Index.txt"), U8("Archive.dat"), U8("Index.tmp")})
        if (CompareIgnoreCase(text, reserved) == 0)
            return true;
    return false;
}
