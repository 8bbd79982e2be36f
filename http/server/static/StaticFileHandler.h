#pragma once

// The static-file road: start here.
//
//   http/server/static/StaticFileHandler.h    the road: the preamble, the file's open and its answer (this header)
//   http/server/static/StaticURLPath.h        a URL path into the file's path below the web root
//   http/server/static/StaticPathRefusal.h    the files of the web root never served
//   http/server/static/WebRoot.h              the open web root: opens below it, checks a file lies inside
//   http/server/static/OpenFileCache.h        descriptors kept a moment for the requests after
//   http/server/static/FileAnswer.h           inside the road: the "Range" form served, 416, and the file's
//                                             byte source the pool writes (made only here)
//   http/server/static/ContentTypeMap.h       the content type of a file, by extension
//   http/server/static/ConnectivityTestFile.h the file clients fetch to learn they reach the mirror
//
// StaticFileHandler: the static-file road. A request for a file under ServerRootPath (the dispatch's, and the
// plug-ins' that serve files of their own, through Serve) or for a file the caller located (Send) is mapped,
// opened, checked and answered here; the writing pool only writes the answer it is given.
//
// Static files are mapped under ServerRootPath segment by segment (StaticURLPath) and must resolve, symbolic
// links followed, inside the web root (WebRoot); a file reached without leaving it is kept open a moment for
// the requests after (OpenFileCache). "Range" forms the road does not serve are ignored (the whole file); a
// range whose first position is above its last, or at or past the file's end, is answered 416
// (FileAnswer.h). Every file goes out with a "Content-Type" (from the content-type map,
// "application/octet-stream" when the type is unknown) and "X-Content-Type-Options: nosniff", so that no
// browser guesses an uploaded file into a page. Every file answer is counted until it ends: past
// MaxFileTransfers, or past the descriptor budget it shares with the connections, it is answered 503.
//
// Loop-only, like the pool it queues to; a plug-in's dispatch reaches it only as PlugInAnswers (LoopAnswers.h):
// each entry point that touches the web root, the kept descriptors, the field lines or the pool asserts it is
// on the server loop's thread, the pool's (LoopThreadCheck.h). Unasserted, and safe from any thread: the
// counters (atomic, or under their lock).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/MutexGuarded.h"
#include "formats/URLPath.h"
#include "http/server/static/ContentTypeMap.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/static/OpenFileCache.h"
#include "http/server/static/WebRoot.h"
#include "platform/FileItem.h"
#include "platform/FileLocation.h"
#include "platform/FileReading.h"
#include "text/IANANamedTextEncoding.h"
#include "text/time/TimeMark.h"

class HTTPServerConfiguration;
class HTTPServerLogger;
class WritingHTTPConnectionPool;

class StaticFileHandler {
public:
    // The pool the answers are queued to; it need not be built yet.
    StaticFileHandler(const HTTPServerConfiguration& configuration, WritingHTTPConnectionPool& pool);
    ~StaticFileHandler();
    StaticFileHandler(const StaticFileHandler&) = delete;
    StaticFileHandler& operator=(const StaticFileHandler&) = delete;

    // The static preamble and the file: 501 when static files are not served, 405 for any method but GET;
    // the request's body is not read, so its connection ends with the answer (the body's bytes must not be
    // taken for the next request: KeepsConnection's rule for an answer the pool writes).
    void Serve(const HTTPRequestPtr& request, const URLPath& path, const IANANamedTextEncoding& encoding);
    // The file the path names below the web root, without the preamble.
    void Send(const HTTPRequestPtr& request, const URLPath& path, const IANANamedTextEncoding& encoding);
    // A file the caller located (a cached download): any regular file, wherever it is.
    void Send(const HTTPRequestPtr& request, const FileLocation& file);

    // Closes the descriptors kept whose time is up; returns when the next one is due (far in the future when
    // none is kept). A kept descriptor is closed when its time is up, even if no request comes: a file removed
    // meanwhile keeps its disk space for as long as it is open.
    TimeMark Expire(TimeMark now);
    // Whether descriptors are kept that Expire is to close when their time is up.
    bool HoldsOpenFiles() const;
    // Closes every kept descriptor (the answers reading one keep theirs until they end).
    void CloseOpenFiles();

    // Descriptors the connections and the file answers may hold together: a file answer that would take one
    // more than connections (the count the server keeps, from any thread) leaves free is answered 503. 0: no
    // budget.
    void SetDescriptorBudget(uint32_t budget, const std::atomic<uint32_t>* connections);
    // File answers being written (each may hold a descriptor of its own besides its socket's).
    unsigned FileTransferCount() const { return *m_fileTransferCount.Acquire(); }
    // File answers refused 503 for want of a descriptor (the budget's, or the process's).
    uint64_t FilesRefusedCount() const { return m_filesRefused.load(std::memory_order_relaxed); }
    // The files opened below the web root so far (from any thread): a file asked for again soon is not opened
    // again (OpenFileCache).
    uint64_t OpenedFileCount() const { return m_filesOpened.load(std::memory_order_relaxed); }

private:
    // The open regular file, or null once the error answer is queued. relative: the file's path below the open
    // web root, when it is known (else empty).
    std::unique_ptr<FileReadingPath> OpenForSending(const HTTPRequestPtr& request, FileLocation file,
                                                    UnixPlatform::UnixFileInfo& info,
                                                    const std::string& relative = std::string());
    void SendOpened(const HTTPRequestPtr& request, std::unique_ptr<FileReadingPath> path, const FileLocation& file,
                    const UnixPlatform::UnixFileInfo& info);
    // The fields every file answer carries after its Last-Modified: the same lines in the same order as an
    // HTTPResponse holding them gives, its field set made once per security-header setting.
    ConstData Fields(const FileLocation& file);
    void Refuse(const HTTPRequestPtr& request, int status);

    const HTTPServerConfiguration& m_configuration;
    WritingHTTPConnectionPool& m_pool;
    HTTPServerLogger& m_logger;
    // Content types of static files, by extension.
    std::unique_ptr<ContentTypeMap> m_contentTypes;
    MutexGuarded<unsigned> m_fileTransferCount{0u};
    uint32_t m_descriptorBudget = 0;
    const std::atomic<uint32_t>* m_budgetedConnections = nullptr;
    std::atomic<uint64_t> m_filesRefused{0};
    // Opened at the first file request: files are opened below it.
    WebRoot m_root;
    // Files lately opened below the root, by their relative path.
    OpenFileCache m_openFiles;
    std::atomic<uint64_t> m_filesOpened{0};
    // A file answer's fields, split where its content type goes; for the security-header setting they were
    // made for.
    struct FieldTemplate {
        bool made = false;
        bool securityHeaders = false;
        std::string beforeType, afterType;
    } m_fieldTemplate;
    std::string m_fields;
    // The content type m_fields holds, a view into the content-type map.
    UStringRef<UTF8> m_fieldsType;
};
