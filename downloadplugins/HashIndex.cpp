/*
 * Answers lookups by digest or URL from two maps, each loaded from its own XML file. Every enabled
 * lookup first runs Update, which parses the file again if its modification time differs from the
 * remembered one. Parsing goes through ParseIndex to ReadIndexFile; whatever is thrown on the way
 * is swallowed by the two Parse methods, so a refused index looks like an empty one to callers.
 * GetHash may block: after a miss it triggers the indexer, waits, and then refreshes and searches
 * once more.
 */
#include "downloadplugins/HashIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "core/AutoPtr.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "downloadplugins/DownloadPluginFileChecks.h"
#include "downloadplugins/DownloadPluginText.h"
#include "formats/SAXParser.h"
#include "formats/XMLElement.h"
#include "logging/LogStreamHandler.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"

using downloadplugin::Std;
using downloadplugin::View;

namespace {

// 512 * 1,048,576 = 536,870,912 bytes. A file of exactly this size is still accepted, since both
// checks use a strict comparison.
constexpr off_t kIndexLimit = off_t{512} << 20;

// Thrown for an index whose owner, mode, size or digits are not acceptable. ParseHashMap and
// ParseURLMap catch it, so it does not reach the callers of a lookup.
class IndexRefused : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

std::string Display(const FileLocation& location) { return Std(location.GetDisplayPath().Ref()); }

void Critical(const std::string& line) { LogStreamHandler(U8("critical"), U8("")) << View(line); }

// The file's bytes, when the relay's user or root owns it and no one else may write it.
std::string ReadIndexFile(const FileLocation& file)
{
    int fd = -1;
    do {
        // O_NONBLOCK keeps the open from hanging when the path names a FIFO without a writer; the
        // file type can be checked only once there is a descriptor.
        fd = ::open(file.LibPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowFileError(file, errno);
    std::string bytes;
    try {
        struct stat info {};
        // Asks the descriptor, not the path, so the file that is checked is the one read below
        // even if the path is replaced meanwhile.
        if (::fstat(fd, &info) != 0) ThrowFileError(file, errno);
        if (!S_ISREG(info.st_mode) || !OwnedAndNotWritableByOthers(info.st_uid, info.st_mode)) {
            Critical("HashIndex: Ignoring index file others could have written: " + Display(file));
            throw IndexRefused(U8("index file refused"));
        }
        if (info.st_size > kIndexLimit) throw IndexRefused(U8("index file too large"));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) ThrowFileError(file, errno);
            if (got == 0) break;
            // The size from fstat can be out of date if the file grows during the read, so the
            // limit is applied again before each append.
            if (static_cast<off_t>(bytes.size()) + got > kIndexLimit) throw IndexRefused(U8("index file too large"));
            bytes.append(buffer, static_cast<size_t>(got));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return bytes;
}

AutoPtr<XMLElement> ParseIndex(const FileLocation& file)
{
    const std::string bytes = ReadIndexFile(file);
    return ParseXMLToTree(View(bytes), NullOr<FileLocation>());
}

// Hexadecimal of either case and an even number of digits, or the whole file is unusable.
OpenSSLHashValue Digest(const UStringRef<UTF8>& hex, int32_t nid)
{
    if (hex.SizeInUnits() % 2 != 0) throw IndexRefused(U8("odd number of hexadecimal digits"));
    return MakeOpenSSLHashValueFromHex(ConstData(hex.begin(), hex.SizeInUnits()), nid);
}

bool IsRegularFile(const FileLocation& file)
{
    struct stat info {};
    // lstat describes a link itself, where stat would describe its target.
    return ::lstat(file.LibPath().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Empties the map when the file is gone; parses it when its modification time changed either way.
template <class Parse, class Map>
void Update(const FileLocation& file, Instant& remembered, Map& map, Parse parse)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(file) != 0) {
        map.clear();
        return;
    }
    if (info.ModificationTime() != remembered) {
        // Stored before parsing, so an index that fails to parse is not read again at every
        // lookup.
        remembered = info.ModificationTime();
        parse();
    }
}

}  // namespace

// The smallest int64 stands for "never parsed": it differs from the time of a real file, so the
// first lookup parses. The options and the stop event are held by reference and must outlive this
// object. The two index paths are fixed here, while the trigger path and the wait time are read at
// each trigger.
HashIndex::HashIndex(const HashIndexOptions& options, const UnixPlatform::Event& stop)
    : m_options(options),
      m_stop(stop),
      m_hashFile(options.GetHashIndexPath()),
      m_urlFile(options.GetUrlIndexPath()),
      m_hashTime(std::numeric_limits<int64_t>::min()),
      m_urlTime(std::numeric_limits<int64_t>::min())
{
}

NullOr<FileLocation> HashIndex::MatchingFile(const OpenSSLHashValue& hash) const
{
    // SHA-1 and SHA-256 digests share one map, so the algorithm of the key found is compared too.
    const auto found = m_hashes.find(hash);
    if (found == m_hashes.end() || found->first.AlgorithmOrZero() != hash.AlgorithmOrZero())
        return NullOr<FileLocation>();
    if (!IsRegularFile(found->second)) return NullOr<FileLocation>();
    // The file may have changed since it was indexed, so its present content is hashed at every
    // hit; a hit therefore costs a read of the file.
    if (HashFile(found->second, GetEVP_MD(hash.GetAlgorithm()), 0) != hash) return NullOr<FileLocation>();
    return NullOr<FileLocation>(found->second);
}

NullOr<FileLocation> HashIndex::GetHash(const OpenSSLHashValue& hash)
{
    if (!m_options.GetHasHashIndex()) return NullOr<FileLocation>();
    UpdateHashMap();
    NullOr<FileLocation> file = MatchingFile(hash);
    if (!file.IsNull()) return file;
    // Returns after the indexer removed the trigger, the waits ran out or stop was set. The second
    // search runs in each case and simply misses if nothing new was indexed.
    TriggerHashUpdate();
    UpdateHashMap();
    return MatchingFile(hash);
}

NullOr<FileLocation> HashIndex::GetURL(const URL& url)
{
    if (!m_options.GetHasUrlIndex()) return NullOr<FileLocation>();
    UpdateURLMap();
    const auto found = m_urls.find(url);
    // Unlike in GetHash, a miss here returns at once and does not trigger the indexer.
    if (found == m_urls.end() || !IsRegularFile(found->second)) return NullOr<FileLocation>();
    return NullOr<FileLocation>(found->second);
}

void HashIndex::UpdateHashMap() { Update(m_hashFile, m_hashTime, m_hashes, [this] { ParseHashMap(); }); }

void HashIndex::UpdateURLMap() { Update(m_urlFile, m_urlTime, m_urls, [this] { ParseURLMap(); }); }

void HashIndex::ParseHashMap()
{
    // Cleared first, so that a failure in any later step leaves no entries of the previous index.
    m_hashes.clear();
    UnixPlatform::UnixFileInfo info;
    if (info.Set(m_hashFile) != 0) return;
    try {
        const AutoPtr<XMLElement> root = ParseIndex(m_hashFile);
        // Filled apart and swapped in at the end: if the third entry throws, the first two are not
        // kept either.
        std::map<OpenSSLHashValue, FileLocation> hashes;
        for (const XMLElement& child : root->Children()) {
            const FileLocation file(CopiedUString<UTF8>(child.GetValue()).Ref());
            // An entry with both attributes is stored under both digests. If a digest occurs
            // twice, the later entry replaces the earlier one.
            if (child.HasAttribute("sha1")) hashes[Digest(child.GetAttribute("sha1"), kNID_sha1)] = file;
            if (child.HasAttribute("sha256")) hashes[Digest(child.GetAttribute("sha256"), kNID_sha256)] = file;
        }
        m_hashes.swap(hashes);
    } catch (...) {
        // Unusable until the file changes again.
    }
}

void HashIndex::ParseURLMap()
{
    m_urls.clear();
    UnixPlatform::UnixFileInfo info;
    if (info.Set(m_urlFile) != 0) return;
    try {
        const AutoPtr<XMLElement> root = ParseIndex(m_urlFile);
        // Built apart for the same reason as in ParseHashMap; for a repeated URL the last entry
        // wins.
        std::map<URL, FileLocation> urls;
        for (const XMLElement& child : root->Children()) {
            const UStringRef<UTF8> text = child.GetAttribute("url");  // every entry must have one
            urls[URL(ConstData(text.begin(), text.SizeInUnits()))] =
                FileLocation(CopiedUString<UTF8>(child.GetValue()).Ref());
        }
        m_urls.swap(urls);
    } catch (...) {
        // Unusable until the file changes again.
    }
}

void HashIndex::TriggerHashUpdate()
{
    const FileLocation trigger = m_options.GetIndexerTriggerPath();
    if (trigger.IsEmpty()) return;
    struct stat folder {};
    if (::stat(trigger.Parent().LibPath().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        !OwnedAndNotWritableByOthers(folder.st_uid, folder.st_mode)) {
        Critical("HashIndex: Not triggering the indexer: its folder may be written by others: " + Display(trigger));
        return;
    }
    try {
        // A trigger left from an earlier request would make the exclusive create below fail.
        // Errors are ignored here, since the loop below looks only at whether the trigger exists.
        ForceNonexistence(trigger);
    } catch (...) {
    }
    // Only the existence of the file is the signal, so it is closed empty. O_EXCL refuses any
    // existing file or link at this path.
    const int fd = ::open(trigger.LibPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);

    // The limit bounds each single wait, not their sum: with a wait time of 5 the loop waits 1 + 2
    // + 4 = 7 seconds and gives up at 8. With 0 it does not wait at all. The trigger is looked at
    // only between waits, so a removal after 1.5 seconds is noticed at 3. If no trigger exists,
    // the loop ends at once.
    uint64_t wait = 1;
    UnixPlatform::UnixFileInfo info;
    while (info.Set(trigger) == 0) {
        if (wait > m_options.GetIndexerWaitTime()) break;
        if (UnixPlatform::WaitForSingleEvent(m_stop, static_cast<int64_t>(wait) * TimeInterval::Second()))
            break;
        wait *= 2;
    }
}
