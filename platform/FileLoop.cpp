/*
 * Walks one directory through a list of names held in memory. BuildList scans, filters and sorts
 * the names, SetCurrent turns the name at the index into a location and its file info, and the
 * increment moves the index on and frees the list at the end. The global class puts a directory
 * test before the platform one, so its loops stay empty on anything else. The list is malloc
 * memory owned by the loop, and a restart replaces it.
 */
#include "platform/FileLoop.h"

#include <langinfo.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/FileErrors.h"
#include "text/ByteStrings.h"
#include "text/Local8Bit.h"

namespace {

int NotDotOrDotDot(const dirent* entry)
{
    return std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
}

// Listings sort by bytes, never by the locale's collation.
int ByteOrder(const dirent** a, const dirent** b)
{
    // Bytes give "B" before "a" and "file10" before "file2", whatever the locale.
    return std::strcmp((*a)->d_name, (*b)->d_name);
}

bool LocalCodesetIsUTF8()
{
    // The answer follows the LC_CTYPE locale in force at the time of the call, and the name's
    // spelling varies by platform.
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

UStringRef<Local8Bit> LocalName(const dirent* entry)
{
    return UStringRef<Local8Bit>(entry->d_name, entry->d_name + std::strlen(entry->d_name));
}

UStringRef<Binary8Bit> RawName(const dirent* entry)
{
    const auto* b = reinterpret_cast<const uint8_t*>(entry->d_name);
    return UStringRef<Binary8Bit>(b, b + std::strlen(entry->d_name));
}

bool NameMatches(const dirent* entry, const UStringRef<UTF8>& pattern, bool rawNames)
{
    if (pattern.SizeInUnits() == 0) return true;
    if (rawNames) return FileName::FromBytes(RawName(entry)).MatchesWildCard(pattern);
    try {
        const AutoUString<UTF8> name = UnixPlatform::ToUTF8(LocalName(entry));
        return FileName(name.Ref()).MatchesWildCard(pattern);
    } catch (const DebuggableException&) {
        // A name that does not convert is matched by its raw bytes, so it can still be listed
        // instead of ending the scan.
        return FileName::FromBytes(RawName(entry)).MatchesWildCard(pattern);
    }
}

}  // namespace

namespace UnixPlatform {

FileLoop::~FileLoop()
{
    Free();
}

void FileLoop::Free()
{
    if (names) {
        for (int i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    }
    // Cleared fields make a second call harmless and HasEntries false, which the restart and the
    // destructor rely on.
    names = nullptr;
    count = 0;
    index = 0;
}

void FileLoop::Start(const ::FileLocation& where, bool ignoreBroken, const UStringRef<UTF8>& pattern)
{
    directory = where;
    ignoreBrokenLinks = ignoreBroken;
    BuildList(pattern);
    SetCurrent();
}

void FileLoop::Start(const ::FileLocation& where, const UStringRef<UTF8>& pattern, bool checkEncoding,
                     bool keepUnconvertible, bool ignoreBroken)
{
    directory = where;
    ignoreBrokenLinks = ignoreBroken;
    // A raw-byte directory forces both flags, so its unconvertible children become raw-byte
    // locations and do not throw.
    checkNameEncoding = checkEncoding || where.IsBinary();
    keepUnconvertibleNames = keepUnconvertible || where.IsBinary();
    BuildList(pattern);
    SetCurrent();
}

void FileLoop::BuildList(const UStringRef<UTF8>& pattern)
{
    Free();
    std::string path;
    try {
        path = directory.LibPath();
    } catch (...) {
        return;
    }
    dirent** scanned = nullptr;
    const int n = ::scandir(path.c_str(), &scanned, &NotDotOrDotDot, &ByteOrder);
    // scandir gives -1 on failure and 0 when nothing is left after the filter; both leave the loop
    // empty.
    if (n <= 0) {
        if (scanned) std::free(scanned);
        return;
    }
    int matching = 0;
    // Counts first so the kept array has its exact size; the second pass must apply the same test,
    // or it would write past the end.
    for (int i = 0; i < n; ++i)
        if (NameMatches(scanned[i], pattern, directory.IsBinary())) ++matching;
    if (matching == 0) {
        for (int i = 0; i < n; ++i) std::free(scanned[i]);
        std::free(scanned);
        return;
    }
    auto** kept = static_cast<dirent**>(std::malloc(sizeof(dirent*) * static_cast<size_t>(matching)));
    if (!kept) {
        for (int i = 0; i < n; ++i) std::free(scanned[i]);
        std::free(scanned);
        throw std::bad_alloc();
    }
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (NameMatches(scanned[i], pattern, directory.IsBinary()))
            kept[k++] = scanned[i];
        else
            std::free(scanned[i]);
    }
    // Only the outer array goes here: the kept entries now belong to names, and the rest were
    // freed above.
    std::free(scanned);
    names = kept;
    count = matching;
    index = 0;
}

void FileLoop::SetCurrent()
{
    if (!HasEntries()) return;
    const dirent* entry = names[index];
    ::FileLocation location;
    if (!checkNameEncoding) {
        location = directory.Child(ToUTF8(LocalName(entry)).Ref());
    } else {
        bool convertible = true;
        AutoUString<UTF8> converted;
        try {
            converted = ToUTF8(LocalName(entry));
            // In a UTF-8 locale a successful conversion is not enough: the raw bytes must also be
            // valid UTF-8.
            if (LocalCodesetIsUTF8() && !IsUTF8(RawName(entry))) convertible = false;
        } catch (const DebuggableException&) {
            convertible = false;
        }
        if (convertible)
            location = directory.Child(converted.Ref());
        else if (keepUnconvertibleNames)
            location = directory.CreateBinaryLocation(RawName(entry));
        else
            throw FileIOError(0);
    }
    item.location = location;
    const int32_t error = item.info.Set(location);
    // The item and index are already set when this throws, so a caller may catch the error and
    // increment past the entry.
    if (error != 0 && !(item.info.state == 2 && ignoreBrokenLinks)) ThrowFileError(location, error);
}

FileLoop& FileLoop::operator++()
{
    if (!HasEntries()) return *this;
    ++index;
    if (index >= count) {
        Free();
        return *this;
    }
    SetCurrent();
    return *this;
}

}  // namespace UnixPlatform

bool FileLoop::StartedOnDirectory(const FileLocation& where)
{
    UnixPlatform::UnixFileInfo info;
    info.Set(where);
    // State 1 is a link that leads somewhere, so a link to a directory is accepted.
    started = (info.state == 0 || info.state == 1) && S_ISDIR(info.target.st_mode);
    if (!started) Free();
    return started;
}

void FileLoop::Start(const FileLocation& where, const UStringRef<UTF8>& pattern, bool ignoreBroken)
{
    if (StartedOnDirectory(where)) UnixPlatform::FileLoop::Start(where, ignoreBroken, pattern);
}

void FileLoop::Start(const FileLocation& where, TavrixFileType type)
{
    std::string pattern = "*";
    const UStringRef<UTF8>& extension = AdviceFileTypes::ExtensionOfType(type);
    // An extension of ".txt" gives "*.txt"; an empty one leaves "*".
    pattern.append(reinterpret_cast<const char*>(extension.begin()), extension.SizeInUnits());
    const auto* b = reinterpret_cast<const uint8_t*>(pattern.data());
    Start(where, UStringRef<UTF8>(b, b + pattern.size()), false);
}

void FileLoop::InspectorStart(const FileLocation& where, const UStringRef<UTF8>& pattern, bool checkEncoding,
                              bool keepUnconvertible)
{
    if (StartedOnDirectory(where))
        UnixPlatform::FileLoop::Start(where, pattern, checkEncoding, keepUnconvertible, false);
}

const FileItem& FileLoop::operator*() const
{
    if (!started) throw FileLoopUninitialized();
    if (!HasEntries()) throw UnixPlatform::FileLoop::InvalidIteratorPosition();
    // The copy keeps the returned reference unchanged by an increment; the next dereference
    // overwrites it.
    current = FileItem(item);
    return current;
}
