#include "http/server/WritingHTTPConnectionPool.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <limits.h>
#include <unistd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <ctime>
#include <string>

#include "core/AsciiNumerals.h"
#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "formats/URLEncodedData.h"
#include "http/server/StaticPathRefusal.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/MakeSafeSubLocation.h"
#include "text/StringAlgorithms.h"
#include "text/time/Instant.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

// An open that failed for want of a descriptor (the process's or the system's), not for the file's sake.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

uint64_t DecimalOrZero(const UStringRef<UTF8>& text)
{
    uint64_t value = 0;
    if (TryReadAsciiDecimalNumeral(ConstData(text.begin(), text.begin() + text.SizeInUnits()), value) !=
        ReadNumeralResult::success)
        return 0;
    return value;
}

bool ValidUTF8(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (unsigned k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}


// The open file lies, links followed, at or below the resolved root: the kernel names the file the
// descriptor refers to, so the check is of the very file that will be sent.
bool InsideRoot(int descriptor, const std::string& root)
{
    if (root.empty()) return false;
    char link[40] = "/proc/self/fd/";
    *std::to_chars(link + 14, link + sizeof link - 1, descriptor).ptr = '\0';
    char resolved[PATH_MAX];
    const ssize_t n = ::readlink(link, resolved, sizeof resolved - 1);
    if (n <= 0) return false;
    const std::size_t length = static_cast<std::size_t>(n);
    if (root == "/" || (length == root.size() && root.compare(0, length, resolved, length) == 0)) return true;
    return length > root.size() && root.compare(0, root.size(), resolved, root.size()) == 0 &&
           resolved[root.size()] == '/';
}

// A reading path over a descriptor opened here.
class OpenedFileReadingPath : public FileReadingPath {
public:
    OpenedFileReadingPath(int fd, FileLocation where)
    {
        descriptor = fd;
        location = std::move(where);
    }
};

// A reading path over a descriptor the open-file cache shares out: its end, or its Close, lets go of the
// descriptor instead of closing it under the other answers that read from it.
class HeldFileReadingPath : public FileReadingPath {
public:
    HeldFileReadingPath(OpenFileCache::Handle file, FileLocation where) : m_file(std::move(file))
    {
        descriptor = m_file->descriptor;
        location = std::move(where);
    }
    ~HeldFileReadingPath() override { descriptor = -1; }
    void Close() override
    {
        descriptor = -1;
        m_file.reset();
    }

private:
    OpenFileCache::Handle m_file;
};

// Opens the relative path below the root directory so that no step of the resolution (".." or a symbolic
// link) leaves it, without blocking on special files. -1 with errno set on failure; EXDEV, ELOOP and
// ENOSYS mean that the exact check must decide (an absolute link, a link leaving the root, an old kernel).
int OpenBeneath(int rootDescriptor, const std::string& relative)
{
    open_how how{};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, rootDescriptor, relative.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return static_cast<int>(fd);
}

std::string ResolvedRoot(const FileLocation& root)
{
    char base[PATH_MAX];
    if (!::realpath(root.LibPath().c_str(), base)) return std::string();
    std::string b(base);
    if (b.size() > 1 && b.back() == '/') b.pop_back();
    return b;
}

// The current calendar time in whole seconds, as Instant::Now gives it, without consulting the local zone.
Instant NowInWholeSeconds() { return Instant(static_cast<int64_t>(::time(nullptr)) * 1000000); }

HTTPResponse RangeNotSatisfiable(uint64_t length)
{
    HTTPResponse r = ErrorHTTPResponse(416);
    const std::string range = "bytes */" + std::to_string(length);
    r.Header(U8("Content-Range"), HTTPText::Ref(range));
    return r;
}

// Whether a field may be one of the throttle fields, which all begin "x-kiv-": most requests carry none,
// and one pass over the names costs less than a look-up of each. A name with a byte outside ASCII may equal
// one after the headers' own case folding, so it is read the long way.
bool MayHoldThrottleFields(const HTTPHeaders& headers)
{
    static const char prefix[] = "x-kiv-";
    for (auto i = headers.begin(); i != headers.end(); ++i) {
        const UStringRef<UTF8> name = i.Name();
        const unsigned char* p = name.begin();
        const std::size_t n = name.SizeInUnits();
        bool match = n >= sizeof prefix - 1;
        for (std::size_t k = 0; k < n; ++k) {
            if (p[k] >= 0x80) return true;
            if (k < sizeof prefix - 1) {
                const unsigned char c = p[k] >= 'A' && p[k] <= 'Z' ? static_cast<unsigned char>(p[k] + 32) : p[k];
                if (c != static_cast<unsigned char>(prefix[k])) match = false;
            }
        }
        if (match) return true;
    }
    return false;
}

// The request's throttle settings. The back channel is raw bytes from the peer, which inside a TLS session would
// break it: dynamic pacing (and the offer of the back channel) only on plain connections.
HTTPThrottleSettings ThrottleSettingsOf(const HTTPRequestParameters& request)
{
    if (!MayHoldThrottleFields(request.headers)) return HTTPThrottleSettings();
    HTTPThrottleSettings t = ReadThrottleSettings(request.headers, request.clientAddress);
    if (request.connection.UsingSSL()) t.dynamic.enabled = false;
    return t;
}

// Opens a file for sending without blocking on a special one, a relative path from the directory.
// -1 with errno set on failure.
int OpenForReading(int directory, const std::string& path)
{
    int fd;
    do {
        fd = ::openat(directory, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

HTTPThrottleSettings ReadThrottleSettings(const HTTPHeaders& headers, const IPAddressUnified& peer)
{
    HTTPThrottleSettings t;
    t.bytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-download-bytespersecond")));
    const std::string group = HTTPText::Std(headers.ValueOrEmpty(U8("x-kiv-download-throttlegroup")));
    if (HTTPText::EqualIgnoringCase(group, "ipaddress"))
        t.throttleGroup = CopiedUString<UTF8>(HTTPText::Ref(HTTPText::AddressText(peer)));
    else
        t.throttleGroup = CopiedUString<UTF8>(HTTPText::Ref(group));
    t.dynamic.enabled = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-dynamic-enabled"))) != 0;
    t.dynamic.maxBytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-dynamic-maxbytespersecond")));
    t.dynamic.minBytesPerSecond = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-dynamic-minbytespersecond")));
    const uint64_t p = DecimalOrZero(headers.ValueOrEmpty(U8("x-kiv-dynamic-percentage")));
    t.dynamic.percentage = static_cast<uint8_t>(p > 100 ? 100 : p);
    return t;
}

ByteRange ParseRangeHeader(const HTTPHeaders& headers, bool* given)
{
    if (given) *given = false;
    ByteRange range(0, ~uint64_t(0));
    const std::string value = HTTPText::Std(headers.ValueOrEmpty(U8("Range")));
    if (value.compare(0, 6, "bytes=") != 0) return range;
    const std::string rest = value.substr(6);
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos) return range;
    const std::string head = rest.substr(0, dash);
    const std::string tail = rest.substr(dash + 1);
    const UStringRef<UTF8> first = TrimAsciiWhitespace(HTTPText::Ref(head));
    const UStringRef<UTF8> last = TrimAsciiWhitespace(HTTPText::Ref(tail));
    range.first = ReadAsciiDecimalNumeral64(ConstData(first.begin(), first.begin() + first.SizeInUnits()));
    if (!last.IsEmpty())
        range.second = ReadAsciiDecimalNumeral64(ConstData(last.begin(), last.begin() + last.SizeInUnits()));
    if (range.first > range.second) throw InvalidRange();
    if (given) *given = true;
    return range;
}

WritingHTTPConnectionPool::WritingHTTPConnectionPool(const HTTPServerConfiguration& configuration)
    : m_configuration(configuration),
      m_logger(*HTTPServerLogger::s_logger),
      m_contentTypes(MakeContentTypeMap(configuration.ContentTypeFilePath))
{
}

void WritingHTTPConnectionPool::CommonHeaders(bool closes, const HTTPThrottleSettings& throttle) const
{
    const Instant now = NowInWholeSeconds();
    if (m_dateText.empty() || now != m_dateInstant) {
        const auto text = TimeToText(now, TimeZone::GMT());
        m_dateText = "Date: " + std::string(text.CString(), text.Length()) + "\r\n";
        m_dateInstant = now;
    }
    m_common.assign(m_dateText);
    // The same rule as the connection's when the answer is written: a client told in advance need not wait.
    if (closes) m_common += "Connection: close\r\n";
    if (m_configuration.DynamicThrottleEnabled && throttle.dynamic.enabled) m_common += "x-kiv-sendbackchannel: 1\r\n";
    if (m_common.size() > 256) m_common.resize(256);
}

ConstData WritingHTTPConnectionPool::FileFields(const FileLocation& file, bool download)
{
    FieldTemplate& t = m_fieldTemplate;
    if (!t.made || t.securityHeaders != m_configuration.AddSecurityHeaders) {
        // The fields' order is the headers' own, whatever the type's value: made once from a response that
        // holds them, with a stand-in where the type goes.
        static const char typeMark[] = "{content-type}";
        t.securityHeaders = m_configuration.AddSecurityHeaders;
        HTTPResponse fields;
        fields.Header(U8("Strict-Transport-Security"), U8("max-age=31536000; includeSubDomains"));
        if (t.securityHeaders) fields.Header(U8("X-XSS-Protection"), U8("1; mode=block"));
        fields.Header(U8(cNoSniffHeaderName), U8(cNoSniffHeaderValue));
        HTTPResponse downloaded = fields;
        fields.Header(U8("Content-Type"), U8(typeMark));
        std::string text;
        AppendFieldLines(text, fields);
        const std::size_t at = text.find(typeMark);
        t.beforeType = text.substr(0, at);
        t.afterType = text.substr(at + sizeof typeMark - 1);
        downloaded.Header(U8("Content-Type"), U8("application/octet-stream"));
        downloaded.Header(U8("Content-Transfer-Encoding"), U8("Binary"));
        downloaded.Header(U8("Content-Disposition"), U8("attachment"));
        t.download.clear();
        AppendFieldLines(t.download, downloaded);
        t.made = true;
        m_fields.clear();
    }
    if (download) return HTTPText::Bytes(t.download);
    const UStringRef<UTF8> type = StaticFileContentType(*m_contentTypes, file);
    // The map's views stay put: the same view as the last answer's is the same type, its lines made already.
    if (type.begin() != m_fieldsType.begin() || type.SizeInUnits() != m_fieldsType.SizeInUnits() ||
        m_fields.empty()) {
        m_fields.assign(t.beforeType);
        m_fields.append(reinterpret_cast<const char*>(type.begin()), type.SizeInUnits());
        m_fields.append(t.afterType);
        m_fieldsType = type;
    }
    return HTTPText::Bytes(m_fields);
}

void WritingHTTPConnectionPool::Queue(const HTTPRequestPtr& request, std::unique_ptr<AsyncDataReader> reader,
                                      const HTTPThrottleSettings& throttle, bool closes)
{
    m_connections.push_back(Entry{std::make_unique<WritingHTTPConnection>(request, std::move(reader), m_configuration,
                                                                          throttle, m_logger, closes),
                                  m_due.end(), 0});
    const auto i = std::prev(m_connections.end());
    i->due = m_due.emplace(TimeMark(), i);
    const uint64_t key = request->connection.Registration().key;
    if (key != 0) m_byKey.emplace(key, i);
    if (!throttle.throttleGroup.Ref().IsEmpty()) ++m_groupedConnections;
}

void WritingHTTPConnectionPool::Erase(ConnectionList::iterator i)
{
    m_due.erase(i->due);
    const auto found = m_byKey.find(i->connection->Socket().Registration().key);
    if (found != m_byKey.end() && found->second == i) m_byKey.erase(found);
    if (!i->connection->ThrottleSettings().throttleGroup.Ref().IsEmpty()) --m_groupedConnections;
    m_connections.erase(i);
    ++m_finished;
}

void WritingHTTPConnectionPool::SendResponse(const HTTPRequestPtr& request, const HTTPResponse& response)
{
    const HTTPThrottleSettings throttle = ThrottleSettingsOf(*request);
    const bool closes = ClosesAfterPooledAnswer(*request, m_configuration);
    CommonHeaders(closes, throttle);
    HTTPResponse copy = response;
    copy.Header(U8("Strict-Transport-Security"), U8("max-age=31536000; includeSubDomains"));
    if (m_configuration.AddSecurityHeaders) {
        copy.Header(U8("X-XSS-Protection"), U8("1; mode=block"));
        copy.Header(U8("X-Content-Type-Options"), U8("nosniff"));
    }
    Queue(request, std::make_unique<AsyncHTTPResponseReader>(copy, HTTPText::Bytes(m_common)), throttle, closes);
}

void WritingHTTPConnectionPool::SendFile(const HTTPRequestPtr& request, const FileLocation& file, bool download)
{
    UnixPlatform::UnixFileInfo info;
    std::unique_ptr<FileReadingPath> path = OpenForSending(request, file, info);
    if (path) SendOpenedFile(request, std::move(path), file, info, download);
}

std::unique_ptr<FileReadingPath> WritingHTTPConnectionPool::OpenForSending(const HTTPRequestPtr& request,
                                                                           FileLocation file,
                                                                           UnixPlatform::UnixFileInfo& info,
                                                                           const std::string& relative)
{
    // The path's target must be a regular file before it is opened: this road follows links that may lead out
    // of the web root, and opening a device can act on it. The open file's own size and time are then those
    // of the very file sent.
    try {
        const bool belowRoot = !relative.empty() && m_rootDescriptor != -1;
        std::string where;
        if (!belowRoot) {
            try {
                where = file.LibPath();
            } catch (...) {
                SendResponse(request, ErrorHTTPResponse(404));
                return nullptr;
            }
        }
        // The same file as by its whole path, from the web root already open when it is known.
        const int directory = belowRoot ? m_rootDescriptor : AT_FDCWD;
        const std::string& name = belowRoot ? relative : where;
        struct stat64 target;
        if (::fstatat64(directory, name.c_str(), &target, 0) != 0 || !S_ISREG(target.st_mode)) {
            SendResponse(request, ErrorHTTPResponse(404));
            return nullptr;
        }
        const int fd = OpenForReading(directory, name);
        if (fd == -1 && OutOfDescriptors(errno)) {
            // The answer's file cannot be had now: the client may ask again, nothing is wrong with the file.
            m_filesRefused.fetch_add(1, std::memory_order_relaxed);
            SendResponse(request, ErrorHTTPResponse(503));
            return nullptr;
        }
        if (fd == -1) FileReadingPath().ThrowError(file, errno);
        info.state = 0;
        if (::fstat64(fd, &info.target) != 0 || !S_ISREG(info.target.st_mode)) {
            ::close(fd);
            SendResponse(request, ErrorHTTPResponse(404));
            return nullptr;
        }
        info.own = info.target;
        return std::make_unique<OpenedFileReadingPath>(fd, std::move(file));
    } catch (const FileNotFoundError&) {
        SendResponse(request, ErrorHTTPResponse(404));
    } catch (const DirectoryNotFoundError&) {
        SendResponse(request, ErrorHTTPResponse(404));
    } catch (const FilePermissionError&) {
        SendResponse(request, ErrorHTTPResponse(403));
    } catch (...) {
        m_logger.Debug(HTTPText::Ref("Error opening " + file.LibPath() + ": " +
                                     HTTPText::Std(MakeDiagnosticMessage().Ref())));
        SendResponse(request, ErrorHTTPResponse(500));
    }
    return nullptr;
}

void WritingHTTPConnectionPool::SendOpenedFile(const HTTPRequestPtr& request, std::unique_ptr<FileReadingPath> path,
                                               const FileLocation& file, const UnixPlatform::UnixFileInfo& info,
                                               bool download)
{
    const HTTPThrottleSettings throttle = ThrottleSettingsOf(*request);
    ByteRange range(0, ~uint64_t(0));
    bool ranged = false;
    try {
        range = ParseRangeHeader(request->headers, &ranged);
    } catch (const InvalidRange&) {
        SendResponse(request, RangeNotSatisfiable(path->Length()));
        return;
    } catch (const NotANumeral&) {
        // Suffix ranges and range lists are not served: the whole file.
    } catch (const NumeralTooLarge&) {
    }
    // The length the lookup found; the reader stops at the file's real end should it have shrunk since.
    const uint64_t length = static_cast<uint64_t>(info.target.st_size);
    // Only the last position is clamped to the end: a first position past it names no byte at all, and a
    // resuming client would append whatever byte it got.
    if (ranged && range.first >= length) {
        SendResponse(request, RangeNotSatisfiable(length));
        return;
    }
    Instant modified = info.ModificationTime();
    const Instant now = NowInWholeSeconds();
    if (now < modified) modified = now;
    const bool closes = ClosesAfterPooledAnswer(*request, m_configuration);
    CommonHeaders(closes, throttle);
    const ConstData fields = FileFields(file, download);

    std::unique_ptr<AsyncDataReader> reader;
    {
        // Every file answer is counted: each may hold a descriptor until it ends, and those and the
        // connections' share one budget.
        auto count = m_fileTransferCount.Acquire();
        const bool underLimit = m_configuration.MaxFileTransfers == 0 || *count < m_configuration.MaxFileTransfers;
        const bool underBudget = m_descriptorBudget == 0 || !m_budgetedConnections ||
                                 uint64_t(*count) + m_budgetedConnections->load(std::memory_order_relaxed) <
                                     m_descriptorBudget;
        if (!underBudget) m_filesRefused.fetch_add(1, std::memory_order_relaxed);
        if (underLimit && underBudget) {
            auto counting = std::make_unique<AsyncCountingHTTPFileReader>(std::move(path), range, modified, fields,
                                                                          HTTPText::Bytes(m_common), length);
            counting->SetCounter(&m_fileTransferCount);
            ++*count;
            reader = std::move(counting);
        }
    }
    if (reader) {
        Queue(request, std::move(reader), throttle, closes);
    } else {
        if (path) path->Close();
        SendResponse(request, ErrorHTTPResponse(503));
    }
}

void WritingHTTPConnectionPool::SendFile(const HTTPRequestPtr& request, const URLPath& urlPath,
                                         const IANANamedTextEncoding& encoding, bool download)
{
    const bool secondReading = encoding != IANANamedTextEncoding(ConstData("utf-8"));
    FileLocation location;
    std::string relative;
    try {
        std::string text;
        for (URLPathLoop loop(urlPath, URLPathLoop::AtStart); !loop.finished; ++loop) {
            const URLEncodedData segment(loop.current.UText());
            // A segment without an escape is its own decoding.
            if (segment.Length() != 0 && std::memchr(segment.begin, '%', segment.Length()))
                text = HTTPText::Std(segment.DecodedUText().Ref());
            else
                text.assign(reinterpret_cast<const char*>(segment.begin), segment.Length());
            // Names on disk are UTF-8; a segment that is not was percent-encoded in the caller's encoding.
            if (secondReading && !ValidUTF8(text)) text = HTTPText::Std(segment.DecodedUTextWithEncoding(encoding).Ref());
            const bool dot = text.size() == 1 && text[0] == '.';
            const bool dots = text.size() == 2 && text[0] == '.' && text[1] == '.';
            const auto separator = [](char c) { return c == '\\' || c == '/' || c == '\0'; };
            if (dots || std::any_of(text.begin(), text.end(), separator) || !ValidUTF8(text)) {
                SendResponse(request, ErrorHTTPResponse(400));
                return;
            }
            if (!text.empty() && !dot) {
                if (!relative.empty()) relative += '/';
                relative += text;
            }
        }
        if (IsRefusedStaticPath(relative)) {
            SendResponse(request, ErrorHTTPResponse(404));
            return;
        }
        // Built once from the checked segments: a location grown segment by segment costs the square of the
        // path's length.
        location = MakeSafeSubLocation(m_configuration.ServerRootPath, HTTPText::Ref(relative));
    } catch (const IllegalFileName&) {
        SendResponse(request, ErrorHTTPResponse(404));
        return;
    } catch (...) {
        SendResponse(request, ErrorHTTPResponse(400));
        return;
    }
    if (m_rootDescriptor == -1) {
        m_rootDescriptor = ::open(m_configuration.ServerRootPath.LibPath().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        m_resolvedRoot = ResolvedRoot(m_configuration.ServerRootPath);
    }
    // The common case in one step: a regular file reached without leaving the web root, or one so reached
    // a moment ago.
    if (m_rootDescriptor != -1 && !relative.empty() && !m_noOpenBeneath) {
        const TimeMark now = TimeMark::Now();
        UnixPlatform::UnixFileInfo info;
        info.state = 0;
        OpenFileCache::Handle held = m_openFiles.Find(relative, now, info.target);
        if (!held) {
            const int fd = OpenBeneath(m_rootDescriptor, relative);
            if (fd >= 0) {
                m_filesOpened.fetch_add(1, std::memory_order_relaxed);
                if (::fstat64(fd, &info.target) != 0 || !S_ISREG(info.target.st_mode)) {
                    ::close(fd);
                    SendResponse(request, ErrorHTTPResponse(404));
                    return;
                }
                held = m_openFiles.Add(relative, fd, now);
            } else if (errno == ENOENT || errno == ENOTDIR) {
                SendResponse(request, ErrorHTTPResponse(404));
                return;
            } else if (OutOfDescriptors(errno)) {
                m_filesRefused.fetch_add(1, std::memory_order_relaxed);
                SendResponse(request, ErrorHTTPResponse(503));
                return;
            } else if (errno == ENOSYS) {
                m_noOpenBeneath = true;
            }
        }
        if (held) {
            info.own = info.target;
            // The reading path keeps the location: the answer names the file by the path's own.
            auto opened = std::make_unique<HeldFileReadingPath>(std::move(held), std::move(location));
            const FileLocation& where = opened->Location();
            SendOpenedFile(request, std::move(opened), where, info, download);
            return;
        }
        // Anything else (a link to decide on, a permission, a resource error) takes the exact road.
    }
    UnixPlatform::UnixFileInfo info;
    std::unique_ptr<FileReadingPath> path = OpenForSending(request, std::move(location), info, relative);
    if (!path) return;
    const FileLocation& where = path->Location();
    // Symbolic links are followed, but only to files inside the web root.
    if (!InsideRoot(path->Descriptor(), m_resolvedRoot)) {
        SendResponse(request, ErrorHTTPResponse(404));
        return;
    }
    SendOpenedFile(request, std::move(path), where, info, download);
}

WritingHTTPConnectionPool::~WritingHTTPConnectionPool()
{
    if (m_rootDescriptor != -1) ::close(m_rootDescriptor);
}

uint64_t WritingHTTPConnectionPool::ThrottleBPSPerConnection(uint64_t kbps) const
{
    if (kbps == 0) return 0;
    const uint64_t bytes = kbps * 1024;
    const uint64_t n = m_connections.size();
    if (n == 0) return bytes;
    const uint64_t share = bytes / n;
    return share ? share : 1;
}

double WritingHTTPConnectionPool::ThrottlePercentagePerConnection() const
{
    if (m_connections.empty()) return m_configuration.DynamicThrottlePercentage;
    return m_configuration.DynamicThrottlePercentage / static_cast<double>(m_connections.size());
}

ThrottleGroupCountMap WritingHTTPConnectionPool::GetThrottleGroupCountMap() const
{
    ThrottleGroupCountMap groups;
    for (const Entry& e : m_connections) {
        const CopiedUString<UTF8>& g = e.connection->ThrottleSettings().throttleGroup;
        if (!g.Ref().IsEmpty()) ++groups[g];
    }
    return groups;
}

void WritingHTTPConnectionPool::Watch(WritingHTTPConnection& connection, uint32_t events)
{
    ConnectedSocket& socket = connection.Socket();
    ConnectedSocket::LoopRegistration& r = socket.Registration();
    if (!m_poll || events == r.events || !socket.IsOpen()) return;
    if (events == 0) {
        // Not merely no interest: a socket left registered would still report a hang-up, pass after pass.
        m_poll->Remove(socket.Descriptor());
    } else if (r.events == 0) {
        m_poll->Add(socket.Descriptor(), events, r.key);
    } else {
        m_poll->Change(socket.Descriptor(), events, r.key);
    }
    r.events = events;
}

void WritingHTTPConnectionPool::Unwatch(WritingHTTPConnection& connection)
{
    // A socket that stays open keeps its registration for the server, which takes the connection back and
    // registers it for reading; a closed one has left the poll with its descriptor.
    (void)connection;
}

WritingHTTPConnectionPool::Shares WritingHTTPConnectionPool::CurrentShares(bool groups) const
{
    Shares shares;
    shares.staticShare = ThrottleBPSPerConnection(m_configuration.ThrottleKBPS);
    shares.maxShare = ThrottleBPSPerConnection(m_configuration.DynamicThrottleMaxKBPS);
    shares.minShare = ThrottleBPSPerConnection(m_configuration.DynamicThrottleMinKBPS);
    shares.loadShare = ThrottlePercentagePerConnection();
    if (groups) shares.groups = GetThrottleGroupCountMap();
    return shares;
}

void WritingHTTPConnectionPool::PumpConnection(ConnectionList::iterator i, TimeMark now, const Shares& shares,
                                               uint32_t reported)
{
    WritingHTTPConnection& c = *i->connection;
    WritingHTTPConnection::Watch& w = c.LoopWatch();
    m_pumped.fetch_add(1, std::memory_order_relaxed);
    try {
        const bool loopback = c.Request().clientAddress.isLoopbackAddress();
        c.UpdateBandwidthThrottling(shares.maxShare, shares.minShare, shares.loadShare,
                                    loopback ? 0 : shares.staticShare, shares.groups);
        uint32_t ready = 0;
        if (w.fresh) {
            // A new answer's socket almost always has room: written now, it needs no registration at all.
            ready = EPOLLOUT;
            w.fresh = false;
        } else if (c.Socket().Registration().events != 0) {
            ready = reported;
        }
        // An error or a hang-up is found out by the read or the write it ends.
        const bool failed = (ready & (EPOLLERR | EPOLLHUP)) != 0;
        if (((ready & EPOLLIN) || failed) && c.WantsRead()) c.Read(now);
        if (!c.IsClosed() && ((ready & EPOLLOUT) || failed) && c.WantsWrite(now)) c.Write(now);
        // Asked before the idleness check: a connection its throttle holds back is not idle.
        const uint32_t events = c.IsClosed() ? 0u
                                             : (c.WantsRead() ? uint32_t(EPOLLIN) : 0u) |
                                                   (c.WantsWrite(now) ? uint32_t(EPOLLOUT) : 0u);
        c.CheckIdle(now);
        if (c.IsClosed()) {
            Unwatch(c);
            Erase(i);
            return;
        }
        Watch(c, events);
        m_due.erase(i->due);
        i->due = m_due.emplace(c.NextDeadline(now), i);
    } catch (...) {
        m_logger.Debug(HTTPText::Ref("PumpSockets write error with client " +
                                     HTTPText::AddressText(c.Request().clientAddress) + ": " +
                                     HTTPText::Std(MakeDiagnosticMessage().Ref())));
        Unwatch(c);
        // Whatever part of the answer went out, the rest never will: the connection cannot carry another.
        c.ResetConnection();
        Erase(i);
    }
}

TimeMark WritingHTTPConnectionPool::Pump(TimeMark now)
{
    const Shares shares = CurrentShares(m_groupedConnections != 0);
    ++m_passes;
    m_taken.clear();
    // The reported ones first: one also due is taken with what the poll said of it.
    const auto take = [&](ConnectionList::iterator i, uint32_t reported) {
        if (i->pass == m_passes) return;
        i->pass = m_passes;
        m_taken.emplace_back(i, reported);
    };
    for (const auto& [key, events] : m_ready) {
        const auto found = m_byKey.find(key);
        if (found != m_byKey.end()) take(found->second, events);
    }
    // A new answer is due at once, so the fresh ones are among these.
    for (auto d = m_due.begin(); d != m_due.end() && d->first <= now; ++d) take(d->second, 0);
    // Each is erased or rescheduled alone: the others taken stay valid.
    for (const auto& [i, reported] : m_taken) PumpConnection(i, now, shares, reported);
    m_taken.clear();
    m_ready.clear();
    m_openFiles.Expire(now);
    const TimeMark never = now + TimeInterval(int64_t(3600) * 1000000);
    TimeMark next = m_due.empty() ? never : std::min(never, m_due.begin()->first);
    // A kept descriptor is closed when its time is up, even if no request comes: a file removed meanwhile
    // keeps its disk space for as long as it is open.
    if (!m_openFiles.IsEmpty()) next = std::min(next, m_openFiles.NextExpiry());
    return next;
}

void WritingHTTPConnectionPool::PumpFresh(TimeMark now)
{
    // Queued answers are appended: the fresh ones are the last.
    auto first = m_connections.end();
    bool grouped = false;
    while (first != m_connections.begin() && std::prev(first)->connection->LoopWatch().fresh) {
        --first;
        grouped = grouped || !first->connection->ThrottleSettings().throttleGroup.Ref().IsEmpty();
    }
    if (first == m_connections.end()) return;
    const Shares shares = CurrentShares(grouped);
    for (auto i = first; i != m_connections.end();) {
        const auto next = std::next(i);
        PumpConnection(i, now, shares, 0);
        i = next;
    }
}

void WritingHTTPConnectionPool::CloseAll()
{
    // Dropped alone, a connection would go back to the server as if its answer were whole, and its client
    // would wait for the rest until the keep-alive time-out: each socket is closed with its answer.
    for (const Entry& e : m_connections) e.connection->Abandon();
    m_finished += m_connections.size();
    m_connections.clear();
    m_due.clear();
    m_byKey.clear();
    m_groupedConnections = 0;
    m_ready.clear();
    m_openFiles.Clear();
}

