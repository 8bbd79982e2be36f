#include "results/UploadManager.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileOperations.h"
#include "platform/TemporaryFiles.h"
#include "results/DirectoryEntries.h"
#include "results/PostFileOptionsManager.h"
#include "results/UploadManagerLog.h"
#include "settings/ConfigurationNumber.h"
#include "text/time/Instant.h"

#include <algorithm>

namespace {

std::atomic<UploadManager*> theManager{nullptr};

const char* const kDefaultParentURL = "/cgi-bin/qvtrennavar/postfile.exe";

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

uint32_t Clamp(uint64_t value, uint32_t low, uint32_t high)
{
    return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(value, low), high));
}

void LogCaught(const char* what)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << what << MakeDiagnosticMessage();
}

} // namespace

UploadManager::UploadManager(UploadManagerLog& log, bool startPaused, const FileLocation& temporaryLocation,
                             Clock clock, std::shared_ptr<const WorkerSleeper> sleeper)
    : BackgroundWorker(startPaused, std::move(sleeper)),
      m_log(log),
      m_clock(std::move(clock)),
      m_bufferDirectory(ConfiguredUploadBufferDirectory()),
      m_temporaryLocation(temporaryLocation),
      m_paused(startPaused)
{
    m_previous = theManager.exchange(this);
    const UStringRef<UTF8> relay = U8("KIVRelay");
    const UStringRef<UTF8> section = U8("UploadManager");
    m_parentURL = Text(ConfigurationString(cConfigurationClient, relay, section, U8("ParentURL"),
                                           Ref(kDefaultParentURL))
                           .value.Ref());
    chunkSize = ConfigurationNumber(cConfigurationClient, relay, section, U8("ChunkSize"), 131072).value;
    m_cleanupHours = ConfigurationNumber(cConfigurationClient, relay, section, U8("CleanupHours"), 72).value;
    throttleKBPS = ConfigurationNumber(cConfigurationClient, relay, section, U8("ThrottleKBPS"), 0).value;
    try {
        Launch();
    } catch (...) {
        theManager = m_previous;
        throw;
    }
}

UploadManager::~UploadManager()
{
    Shutdown(30);
    DetachWorkerThread();
    theManager = m_previous;
}

bool UploadManager::Shutdown(uint32_t seconds) { return BackgroundWorker::Shutdown(seconds); }
bool UploadManager::Pause(uint32_t seconds) { return BackgroundWorker::Pause(seconds); }

void UploadManager::NotifyShutdownRequested() { m_shutdownRequested = true; }
void UploadManager::NotifyPauseRequested() { m_pauseRequested = true; }

void UploadManager::SetPausedFlag(bool paused)
{
    // A resume ends the pause request that led here.
    if (!paused)
        m_pauseRequested = false;
    m_paused = paused;
    BackgroundWorker::SetPausedFlag(paused);
}

bool UploadManager::IsRootServer(const UStringRef<UTF8>& component)
{
    const ConfigurationString url(cConfigurationClient, component, U8("UploadManager"), U8("ParentURL"),
                                  Ref(kDefaultParentURL));
    return url.value.Ref().SizeInUnits() == 0 || *url.value.Ref().begin() == 0;
}

bool UploadManager::IsUploadManagerInstalled() { return theManager.load() != nullptr; }

UploadManager& UploadManager::GetUploadManager() { return *theManager.load(); }

std::string UploadManager::GetUploadProgress() const
{
    std::lock_guard<std::mutex> hold(m_progressLock);
    return m_progress;
}

void UploadManager::SetUploadProgress(const std::string& text, bool log)
{
    if (log)
        m_log.LogDebugMessage(Ref(text));
    std::lock_guard<std::mutex> hold(m_progressLock);
    m_progress = text;
}

TimeInterval UploadManager::GetCleanupInterval() const
{
    return TimeInterval(static_cast<int64_t>(m_cleanupHours) * 3600000000LL);
}

void UploadManager::SetParentURL(const std::string& url)
{
    if (m_paused) m_parentURL = url;
}
void UploadManager::SetChunkSize(uint32_t bytes)
{
    if (m_paused) chunkSize = bytes;
}
void UploadManager::SetThrottleKBPS(uint64_t kibPerSecond)
{
    if (m_paused) throttleKBPS = kibPerSecond;
}
void UploadManager::SetCleanupHours(uint32_t hours)
{
    if (m_paused) m_cleanupHours = hours;
}

void UploadManager::ThrowOnInterrupt() const
{
    if (InterruptRequested())
        throw InterruptWorkException();
}

void UploadManager::ClearFileList()
{
    m_files.clear();
    m_currentIndex = 0;
    m_position = 0;
}

uint32_t UploadManager::FailedWork()
{
    m_workBackOff = Clamp(uint64_t(m_workBackOff) * 2, 1000, 30000);
    return m_workBackOff;
}

uint32_t UploadManager::DoWork()
{
    if (parentRelayHost.empty() || requester == nullptr)
        return 1000;
    const bool uploading = m_currentIndex < m_files.size();
    try {
        const uint32_t wait = uploading ? UploadChunk() : BuildFileList();
        m_workBackOff = 0;
        return wait;
    } catch (const InterruptWorkException&) {
        throw;
    } catch (...) {
        if (uploading) {
            LogCaught("Caught exception from UploadChunk: ");
            const std::string name = Text(m_files[m_currentIndex].Name().NameURef());
            SayParentFailure(name);
            m_log.LogMessage(Ref("Error uploading file '" + name + "' at position " + std::to_string(m_position)));
            ++m_currentIndex;
            m_position = 0;
        } else {
            LogCaught("Caught exception from BuildFileList: ");
            ClearFileList();
            m_log.LogMessage(U8("Error building file list for upload"));
        }
    }
    return FailedWork();
}

uint32_t UploadManager::BuildFileList()
{
    const TimeMark started = m_clock();
    ClearFileList();
    try {
        std::vector<FileLocation> expired;
        const TimeInterval age = GetCleanupInterval();
        ForEachDirectoryEntry(m_bufferDirectory.Child(U8("sha1")), [&](const FileItem& item) {
            ThrowOnInterrupt();
            if (item.info.state == 3)
                throw FileItemError(item.Location(), 0);
            if (!item.IsFile())
                return;
            if (item.Name().HasPrefix(U8("_"), false)) {
                if (Instant::Now() - item.ModificationTime() > age)
                    expired.push_back(item.Location());
                return;
            }
            if (!item.Name().IsEmpty())
                m_files.push_back(item);
        });
        for (const FileLocation& file : expired) {
            ThrowOnInterrupt();
            try {
                ForceNonexistence(file);
            } catch (...) {
            }
        }
        std::sort(m_files.begin(), m_files.end(), FileItemModTimeComparator());
    } catch (...) {
        LogCaught("Caught exception in BuildFileList: ");
        ClearFileList();
        m_log.LogMessage(U8("Error building file list for upload"));
    }
    const int64_t elapsedMs = (m_clock() - started).Microseconds() / 1000;
    const uint32_t wait = Clamp(elapsedMs > 0 ? uint64_t(elapsedMs) * 100 : 0, 1000, 100000);
    ThrowOnInterrupt();
    return wait;
}

TempFile::TempFile(const FileLocation& location) : m_given(location)
{
    if (location == FileLocation())
        m_temporary = std::make_unique<TemporaryFileLocation>();
}

TempFile::~TempFile()
{
    if (m_temporary) {
        m_temporary.reset();
        return;
    }
    try {
        ForceNonexistenceWithRetry(m_given, FileRetryLog::Default());
    } catch (...) {
    }
}

const FileLocation& TempFile::Location() const { return m_temporary ? m_temporary->Location() : m_given; }
