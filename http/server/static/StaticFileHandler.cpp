#include "http/server/static/StaticFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "http/server/HTTPDate.h"
#include "http/server/static/FileAnswer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/LoopThreadCheck.h"
#include "http/server/static/StaticURLPath.h"
#include "http/server/loop/WritingHTTPConnectionPool.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileErrors.h"
#include "text/time/Instant.h"

namespace {

// An open that failed for want of a descriptor (the process's or the system's), not for the file's sake.
bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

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

StaticFileHandler::StaticFileHandler(const HTTPServerConfiguration& configuration, WritingHTTPConnectionPool& pool)
    : m_configuration(configuration),
      m_pool(pool),
      m_logger(*HTTPServerLogger::s_logger),
      m_contentTypes(MakeContentTypeMap(configuration.ContentTypeFilePath)),
      m_root(configuration.ServerRootPath)
{
}

StaticFileHandler::~StaticFileHandler() = default;

void StaticFileHandler::Refuse(const HTTPRequestPtr& request, int status)
{
    m_pool.SendResponse(request, ErrorHTTPResponse(status));
}

void StaticFileHandler::Serve(const HTTPRequestPtr& request, const URLPath& path, const IANANamedTextEncoding& encoding)
{
    KIV_ASSERT_ON_LOOP(m_pool);
    if (!m_configuration.ServeStaticFiles) {
        Refuse(request, 501);
        return;
    }
    if (request->method != HTTPMethod::GET) {
        Refuse(request, 405);
        return;
    }
    Send(request, path, encoding);
}

bool StaticFileHandler::HoldsOpenFiles() const
{
    KIV_ASSERT_ON_LOOP(m_pool);
    return !m_openFiles.IsEmpty();
}

void StaticFileHandler::CloseOpenFiles()
{
    KIV_ASSERT_ON_LOOP(m_pool);
    m_openFiles.Clear();
}

void StaticFileHandler::SetDescriptorBudget(uint32_t budget, const std::atomic<uint32_t>* connections)
{
    KIV_ASSERT_ON_LOOP(m_pool);
    m_descriptorBudget = budget;
    m_budgetedConnections = connections;
}

TimeMark StaticFileHandler::Expire(TimeMark now)
{
    KIV_ASSERT_ON_LOOP(m_pool);
    m_openFiles.Expire(now);
    if (m_openFiles.IsEmpty()) return now + TimeInterval(int64_t(3600) * 1000000);
    return m_openFiles.NextExpiry();
}

ConstData StaticFileHandler::Fields(const FileLocation& file)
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
        fields.Header(U8("Content-Type"), U8(typeMark));
        std::string text;
        AppendFieldLines(text, fields);
        const std::size_t at = text.find(typeMark);
        t.beforeType = text.substr(0, at);
        t.afterType = text.substr(at + sizeof typeMark - 1);
        t.made = true;
        m_fields.clear();
    }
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

void StaticFileHandler::Send(const HTTPRequestPtr& request, const FileLocation& file)
{
    KIV_ASSERT_ON_LOOP(m_pool);
    UnixPlatform::UnixFileInfo info;
    std::unique_ptr<FileReadingPath> path = OpenForSending(request, file, info);
    if (path) SendOpened(request, std::move(path), file, info);
}

std::unique_ptr<FileReadingPath> StaticFileHandler::OpenForSending(const HTTPRequestPtr& request, FileLocation file,
                                                                   UnixPlatform::UnixFileInfo& info,
                                                                   const std::string& relative)
{
    // The path's target must be a regular file before it is opened: this road follows links that may lead out
    // of the web root, and opening a device can act on it. The open file's own size and time are then those
    // of the very file sent.
    try {
        const bool belowRoot = !relative.empty() && m_root.Descriptor() != -1;
        std::string where;
        if (!belowRoot) {
            try {
                where = file.LibPath();
            } catch (...) {
                Refuse(request, 404);
                return nullptr;
            }
        }
        // The same file as by its whole path, from the web root already open when it is known.
        const int directory = belowRoot ? m_root.Descriptor() : AT_FDCWD;
        const std::string& name = belowRoot ? relative : where;
        struct stat64 target;
        if (::fstatat64(directory, name.c_str(), &target, 0) != 0 || !S_ISREG(target.st_mode)) {
            Refuse(request, 404);
            return nullptr;
        }
        const int fd = OpenForReading(directory, name);
        if (fd == -1 && OutOfDescriptors(errno)) {
            // The answer's file cannot be had now: the client may ask again, nothing is wrong with the file.
            m_filesRefused.fetch_add(1, std::memory_order_relaxed);
            Refuse(request, 503);
            return nullptr;
        }
        if (fd == -1) FileReadingPath().ThrowError(file, errno);
        info.state = 0;
        if (::fstat64(fd, &info.target) != 0 || !S_ISREG(info.target.st_mode)) {
            ::close(fd);
            Refuse(request, 404);
            return nullptr;
        }
        info.own = info.target;
        return std::make_unique<OpenedFileReadingPath>(fd, std::move(file));
    } catch (const FileNotFoundError&) {
        Refuse(request, 404);
    } catch (const DirectoryNotFoundError&) {
        Refuse(request, 404);
    } catch (const FilePermissionError&) {
        Refuse(request, 403);
    } catch (...) {
        m_logger.Debug(HTTPText::Ref("Error opening " + file.LibPath() + ": " +
                                     HTTPText::Std(MakeDiagnosticMessage().Ref())));
        Refuse(request, 500);
    }
    return nullptr;
}

void StaticFileHandler::SendOpened(const HTTPRequestPtr& request, std::unique_ptr<FileReadingPath> path,
                                   const FileLocation& file, const UnixPlatform::UnixFileInfo& info)
{
    ByteRange range(0, ~uint64_t(0));
    bool ranged = false;
    try {
        range = ParseRangeHeader(request->headers, &ranged);
    } catch (const InvalidRange&) {
        m_pool.SendResponse(request, RangeNotSatisfiable(path->Length()));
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
        m_pool.SendResponse(request, RangeNotSatisfiable(length));
        return;
    }
    Instant modified = info.ModificationTime();
    // The second of the answer's Date line or one before it (the kept date, read first): never a Last-Modified
    // later than the Date beside it.
    const Instant now(HTTPDate::Now().Second() * 1000000);
    if (now < modified) modified = now;
    const WritingHTTPConnectionPool::Framing framing = m_pool.Frame(*request);
    const ConstData fields = Fields(file);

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
            auto file = std::make_unique<AsyncHTTPFileReader>(std::move(path), range, modified, fields,
                                                              framing.common, length);
            file->SetCounter(&m_fileTransferCount);
            ++*count;
            reader = std::move(file);
        }
    }
    if (reader) {
        m_pool.Send(request, std::move(reader), framing);
    } else {
        if (path) path->Close();
        Refuse(request, 503);
    }
}

void StaticFileHandler::Send(const HTTPRequestPtr& request, const URLPath& urlPath, const IANANamedTextEncoding& encoding)
{
    KIV_ASSERT_ON_LOOP(m_pool);
    StaticURLPath mapped = MapStaticURLPath(urlPath, encoding, m_configuration.ServerRootPath);
    if (mapped.refusal != 0) {
        Refuse(request, mapped.refusal);
        return;
    }
    const std::string& relative = mapped.relative;
    m_root.Open();
    // The common case in one step: a regular file reached without leaving the web root, or one so reached
    // a moment ago.
    if (m_root.Descriptor() != -1 && !relative.empty() && !m_root.BeneathUnavailable()) {
        const TimeMark now = TimeMark::Now();
        UnixPlatform::UnixFileInfo info;
        info.state = 0;
        OpenFileCache::Handle held = m_openFiles.Find(relative, now, info.target);
        if (!held) {
            const int fd = m_root.OpenBeneath(relative);
            if (fd >= 0) {
                m_filesOpened.fetch_add(1, std::memory_order_relaxed);
                if (::fstat64(fd, &info.target) != 0 || !S_ISREG(info.target.st_mode)) {
                    ::close(fd);
                    Refuse(request, 404);
                    return;
                }
                held = m_openFiles.Add(relative, fd, now);
            } else if (errno == ENOENT || errno == ENOTDIR) {
                Refuse(request, 404);
                return;
            } else if (OutOfDescriptors(errno)) {
                m_filesRefused.fetch_add(1, std::memory_order_relaxed);
                Refuse(request, 503);
                return;
            }
        }
        if (held) {
            info.own = info.target;
            // The reading path keeps the location: the answer names the file by the path's own.
            auto opened = std::make_unique<HeldFileReadingPath>(std::move(held), std::move(mapped.location));
            const FileLocation& where = opened->Location();
            SendOpened(request, std::move(opened), where, info);
            return;
        }
        // Anything else (a link to decide on, a permission, a resource error) takes the exact road.
    }
    UnixPlatform::UnixFileInfo info;
    std::unique_ptr<FileReadingPath> path = OpenForSending(request, std::move(mapped.location), info, relative);
    if (!path) return;
    const FileLocation& where = path->Location();
    // Symbolic links are followed, but only to files inside the web root.
    if (!m_root.Holds(path->Descriptor())) {
        Refuse(request, 404);
        return;
    }
    SendOpened(request, std::move(path), where, info);
}
