#pragma once

// WritingHTTPConnectionPool: every connection on which a complete response or a file is being written.
// SendResponse and SendFile queue an answer; the pool watches its sockets in the server loop's poll
// (AttachPoll), is told what the poll reported (MarkReady), writes a fresh answer at once (PumpFresh) and
// moves bytes, sharing the bandwidth limits out, in each pass (Pump, which gives its next deadline).
// Used on the server thread only; the count of file transfers is the one shared value.
//
// Static files are mapped under ServerRootPath segment by segment and must resolve, symbolic links
// followed, inside the web root; a file reached without leaving it is kept open a moment for the requests
// after (OpenFileCache). "Range" forms the pool does not serve are ignored (the whole file);
// a range whose first position is above its last, or at or past the file's end, is answered 416. Every file goes out with a
// "Content-Type" (from the content-type map, "application/octet-stream" when the type is unknown) and
// "X-Content-Type-Options: nosniff", so that no browser guesses an uploaded file into a page.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/MutexGuarded.h"
#include "formats/URLPath.h"
#include "http/server/AsyncDataReader.h"
#include "http/server/ContentTypeMap.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPThrottleSettings.h"
#include "http/server/OpenFileCache.h"
#include "http/server/Sockets.h"
#include "http/server/WritingHTTPConnection.h"
#include "platform/EventPoll.h"
#include "platform/FileItem.h"
#include "platform/FileLocation.h"
#include "platform/FileReading.h"
#include "text/IANANamedTextEncoding.h"
#include "text/time/Instant.h"
#include "text/time/TimeMark.h"

class HTTPServerConfiguration;
class HTTPServerLogger;

class InvalidRange : public DebuggableException {};

// {first, last} from the request's "Range"; {0, 2^64 - 1} when absent. Throws InvalidRange when first is
// above last, and the numeral errors for forms that are not a single decimal range. given (when not null)
// tells whether a range was read.
ByteRange ParseRangeHeader(const HTTPHeaders& headers, bool* given = nullptr);
HTTPThrottleSettings ReadThrottleSettings(const HTTPHeaders& headers, const IPAddressUnified& peer);

class WritingHTTPConnectionPool {
public:
    explicit WritingHTTPConnectionPool(const HTTPServerConfiguration& configuration);
    ~WritingHTTPConnectionPool();
    WritingHTTPConnectionPool(const WritingHTTPConnectionPool&) = delete;
    WritingHTTPConnectionPool& operator=(const WritingHTTPConnectionPool&) = delete;

    void SendResponse(const HTTPRequestPtr& request, const HTTPResponse& response);
    void SendFile(const HTTPRequestPtr& request, const FileLocation& file, bool download);
    // Each segment is percent-decoded as UTF-8; one whose bytes are not UTF-8 is read in the given encoding
    // when that is not UTF-8 (and refused with 400 when it is).
    void SendFile(const HTTPRequestPtr& request, const URLPath& path, const IANANamedTextEncoding& encoding,
                  bool download);

    // The server loop's event poll, in which the pool keeps the registration of the sockets it writes and reads
    // (ConnectedSocket::Registration, the key its connection had while its head was read).
    void AttachPoll(UnixPlatform::EventPoll* poll) { m_poll = poll; }
    // Whether the request's answer is the last one queued (a dispatch just answered it through the pool).
    bool IsLastQueued(const HTTPRequestParameters& request) const
    {
        return !m_connections.empty() && &m_connections.back().connection->Request() == &request;
    }
    // What the poll reported for a key of none of the server's reading connections in this pass.
    void MarkReady(uint64_t key, uint32_t events) { m_ready[key] |= events; }
    // One pass: works on the connections the poll reported ready, those whose deadline has come (a throttled
    // burst, a write time-out) and the answers queued since the last pass, and on no other: shares the
    // bandwidth limits out to them, reads and writes, checks idleness, removes finished connections and keeps
    // each socket's registration to what it waits for. Returns when the pool next needs a pass without a
    // socket event; far in the future when never.
    TimeMark Pump(TimeMark now);
    // Tries the answers queued since the last pump at once (the rest of the pass may be long: TLS handshakes).
    void PumpFresh(TimeMark now);
    // Ends every answer being written and closes its connection.
    void CloseAll();

    uint64_t ThrottleBPSPerConnection(uint64_t kbps) const;
    double ThrottlePercentagePerConnection() const;
    ThrottleGroupCountMap GetThrottleGroupCountMap() const;

    std::size_t Size() const { return m_connections.size(); }
    // The answers ended so far (written, failed or closed): each let its request go.
    uint64_t FinishedCount() const { return m_finished; }
    // The connections passes have worked on so far (from any thread): what the passes cost, counted.
    uint64_t PumpedCount() const { return m_pumped.load(std::memory_order_relaxed); }
    // File answers being written (each may hold a descriptor of its own besides its socket's).
    unsigned FileTransferCount() const { return *m_fileTransferCount.Acquire(); }
    // Descriptors the connections and the file answers may hold together: a file answer that would take one
    // more than connections (the count the server keeps, from any thread) leaves free is answered 503. 0: no
    // budget.
    void SetDescriptorBudget(uint32_t budget, const std::atomic<uint32_t>* connections)
    {
        m_descriptorBudget = budget;
        m_budgetedConnections = connections;
    }
    // File answers refused 503 for want of a descriptor (the budget's, or the process's).
    uint64_t FilesRefusedCount() const { return m_filesRefused.load(std::memory_order_relaxed); }
    // The files opened below the web root so far (from any thread): a file asked for again soon is not opened
    // again (OpenFileCache).
    uint64_t OpenedFileCount() const { return m_filesOpened.load(std::memory_order_relaxed); }
    // Whether descriptors are kept that a pass is to close when their time is up.
    bool HoldsOpenFiles() const { return !m_openFiles.IsEmpty(); }

private:
    // The Date line and what the connection's end and the back channel add, into m_common.
    void CommonHeaders(bool closes, const HTTPThrottleSettings& throttle) const;
    // The fields every file answer carries after its Last-Modified, into m_fields: the same lines in the same
    // order as an HTTPResponse holding them gives, its field set made once per security-header setting.
    ConstData FileFields(const FileLocation& file, bool download);
    // The open regular file, or null once the error answer is queued. relative: the file's path below the open
    // web root, when it is known (else empty).
    std::unique_ptr<FileReadingPath> OpenForSending(const HTTPRequestPtr& request, FileLocation file,
                                                    UnixPlatform::UnixFileInfo& info,
                                                    const std::string& relative = std::string());
    void SendOpenedFile(const HTTPRequestPtr& request, std::unique_ptr<FileReadingPath> path,
                        const FileLocation& file, const UnixPlatform::UnixFileInfo& info, bool download);
    void Queue(const HTTPRequestPtr& request, std::unique_ptr<AsyncDataReader> reader,
               const HTTPThrottleSettings& throttle, bool closes);
    struct Entry;
    using ConnectionList = std::list<Entry>;
    // Each connection's next deadline as of its last pass (NextDeadline; a new one is due at once).
    using DueMap = std::multimap<TimeMark, ConnectionList::iterator>;
    struct Entry {
        std::unique_ptr<WritingHTTPConnection> connection;
        DueMap::iterator due;
        // The last pass that took the connection up: once a pass, however many reasons.
        uint64_t pass = 0;
    };
    struct Shares {
        uint64_t staticShare = 0;
        uint64_t maxShare = 0;
        uint64_t minShare = 0;
        double loadShare = 0;
        ThrottleGroupCountMap groups;
    };
    // groups: whether to count the throttle groups (every connection is looked at).
    Shares CurrentShares(bool groups) const;
    // Removes the connection when it is finished, else moves its deadline. reported: what the poll reported
    // for it in this pass (0 when nothing).
    void PumpConnection(ConnectionList::iterator i, TimeMark now, const Shares& shares, uint32_t reported);
    // Takes a connection out of m_connections and its indexes.
    void Erase(ConnectionList::iterator i);
    void Watch(WritingHTTPConnection& connection, uint32_t events);
    void Unwatch(WritingHTTPConnection& connection);

    const HTTPServerConfiguration& m_configuration;
    HTTPServerLogger& m_logger;
    // Content types of static files, by extension.
    std::unique_ptr<ContentTypeMap> m_contentTypes;
    MutexGuarded<unsigned> m_fileTransferCount{0u};
    uint32_t m_descriptorBudget = 0;
    const std::atomic<uint32_t>* m_budgetedConnections = nullptr;
    std::atomic<uint64_t> m_filesRefused{0};
    ConnectionList m_connections;
    DueMap m_due;
    // By the key of their registration in the poll, for what it reports.
    std::unordered_map<uint64_t, ConnectionList::iterator> m_byKey;
    // Those of m_connections in a throttle group: without any, a pass counts no groups (a walk of them all).
    std::size_t m_groupedConnections = 0;
    uint64_t m_passes = 0;
    uint64_t m_finished = 0;
    std::atomic<uint64_t> m_pumped{0};
    // Kept between passes: the connections a pass takes up, with what the poll reported for each.
    std::vector<std::pair<ConnectionList::iterator, uint32_t>> m_taken;
    UnixPlatform::EventPoll* m_poll = nullptr;
    std::unordered_map<uint64_t, uint32_t> m_ready;
    // The Date line, made again when the second changes.
    mutable std::string m_dateText;
    mutable Instant m_dateInstant;
    // Storage reused by every answer for its common lines and its fields.
    mutable std::string m_common;
    std::string m_fields;
    // The content type m_fields holds, a view into the content-type map.
    UStringRef<UTF8> m_fieldsType;
    // A file answer's fields, split where its content type goes; for the security-header setting they were
    // made for.
    struct FieldTemplate {
        bool made = false;
        bool securityHeaders = false;
        std::string beforeType, afterType, download;
    } m_fieldTemplate;
    // The web root, opened and resolved at the first file request: files are opened below it.
    int m_rootDescriptor = -1;
    std::string m_resolvedRoot;
    // Set when the kernel has no openat2: every file then takes the exact road without asking again.
    bool m_noOpenBeneath = false;
    // Files lately opened below the root, by their relative path.
    OpenFileCache m_openFiles;
    std::atomic<uint64_t> m_filesOpened{0};
};
