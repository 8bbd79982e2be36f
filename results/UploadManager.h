#pragma once
// The chief header of the upload path. UploadManager forwards the files waiting in the upload buffer's
// "sha1" directory to the parent, one chunk per DoWork call on its worker thread: a listing starts a
// cycle, then each call posts one chunk of the current file and returns the wait before the next. The
// parent answers with the position it wants next (header "x-kiv-upload-result: Success=pos,throttle,chunk"),
// so an interrupted upload resumes where the parent stopped; a file the parent holds whole is deleted.
// There is at most one manager in the process, reachable through the static functions.
//
// The rest of the upload path, reachable from here:
//   results/UploadManagerLog.h         where the manager reports; the relay's adapter
//   results/PostFileOptionsManager.h   the settings and directories of the upload path
//   results/PostFilePlugIn.h           the served end of the protocol ("PostFile")
//   results/GUIDToHashSetMap.h         running digests of console uploads
//   results/PostFileCleanup.h          the periodic removal of stale chunk files

#include "core/DebuggableException.h"
#include "http/client/RelayUpstreamHooks.h"
#include "platform/BackgroundWorker.h"
#include "platform/FileItem.h"
#include "platform/FileLocation.h"
#include "text/CopiedUString.h"
#include "text/time/TimeInterval.h"
#include "text/time/TimeMark.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class HTTPRequester;
class TemporaryFileLocation;
class URL;
class UploadManagerLog;

class UploadManager : public BackgroundWorker {
public:
    // The elapsed-time source of the listing and file timers; tests pass their own.
    using Clock = std::function<TimeMark()>;

    // Reads the settings of section UploadManager and launches the worker thread (paused when asked). An
    // empty temporary location stages each chunk in a fresh temporary file.
    UploadManager(UploadManagerLog& log, bool startPaused, const FileLocation& temporaryLocation,
                  Clock clock = &TimeMark::Now, std::shared_ptr<const WorkerSleeper> sleeper = nullptr);
    ~UploadManager() override;

    bool Shutdown(uint32_t seconds) override;
    bool Pause(uint32_t seconds) override;
    uint32_t DoWork() override;
    void NotifyShutdownRequested() override;
    void NotifyPauseRequested() override;
    void SetPausedFlag(bool paused) override;

    // Whether the component's upload parent URL is stored and empty.
    static bool IsRootServer(const UStringRef<UTF8>& component);
    static bool IsUploadManagerInstalled();
    static UploadManager& GetUploadManager();

    std::string GetUploadProgress() const;
    void SetUploadProgress(const std::string& text, bool log);
    FileLocation GetBufferDirectory() const { return m_bufferDirectory; }
    TimeInterval GetCleanupInterval() const;

    // Only while the worker is paused; otherwise nothing changes.
    void SetParentURL(const std::string& url);
    void SetChunkSize(uint32_t bytes);
    void SetThrottleKBPS(uint64_t kibPerSecond);
    void SetCleanupHours(uint32_t hours);

    // The chunk protocol, public for the worker's tests.
    uint32_t BuildFileList();
    uint32_t UploadChunk();
    // "...?name=value&range=start,end,size"; for size 0 "...?name=value&totalsize=0", no range.
    URL GetParentURL(const std::string& name, const std::string& value, uint64_t start, uint64_t end,
                     uint64_t size) const;
    bool ParseResult(const std::string& resultHeader, const FileName& fileName, const FileLocation& responseFile);

    // Read by the diagnostics pages and the plug-in; written before the worker runs or while it is paused.
    std::string parentRelayHost;
    const HTTPRequester* requester = nullptr;
    uint32_t chunkSize = 131072;
    uint64_t throttleKBPS = 0;

    // The cycle's state, exposed for the worker's tests.
    size_t ListedFiles() const { return m_files.size(); }
    size_t CurrentIndex() const { return m_currentIndex; }
    uint64_t Position() const { return m_position; }

private:
    bool InterruptRequested() const { return m_shutdownRequested || m_pauseRequested; }
    void ThrowOnInterrupt() const;
    void ClearFileList();
    uint32_t FailedWork();
    // In a handler of a failed chunk post: a failure of the parent (no answer, a status other than 200) said on
    // the upload road.
    void SayParentFailure(const std::string& file);
    // The parent's upload URL without its query: the path setting, behind the parent host unless it is whole.
    std::string ParentBaseURL() const;

    UploadManagerLog& m_log;
    Clock m_clock;
    FileLocation m_bufferDirectory;
    std::string m_parentURL = "/cgi-bin/qvtrennavar/postfile.exe";
    uint32_t m_cleanupHours = 72;
    FileLocation m_temporaryLocation;
    std::vector<FileItem> m_files;
    size_t m_currentIndex = 0;
    uint64_t m_position = 0;
    uint64_t m_fileSize = 0;
    uint32_t m_parentChunkSize = 0;
    uint64_t m_parentThrottle = 0;
    TimeMark m_fileStart;
    uint64_t m_bytesSent = 0;
    UploadManager* m_previous = nullptr;
    uint32_t m_workBackOff = 0;
    uint32_t m_chunkBackOff = 0;
    mutable std::mutex m_progressLock;
    std::string m_progress = "No Progress";
    std::atomic<bool> m_shutdownRequested{false};
    std::atomic<bool> m_pauseRequested{false};
    std::atomic<bool> m_paused{false};
    ParentRoad m_road{"Uploads"};
};

// A scoped staging file: the given location, or a fresh temporary file when that is empty; removed when
// the object goes.
class TempFile {
public:
    explicit TempFile(const FileLocation& location);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const FileLocation& Location() const;

private:
    const FileLocation& m_given;
    std::unique_ptr<TemporaryFileLocation> m_temporary;
};
