#pragma once

// The registry of download plug-in programs (one per URL protocol, in "DownloadPlugins.db"), the batches of
// downloads routed to them, and the inbox messages that register programs and report downloads. Everything
// runs on the gather thread: its loop marks dead plug-ins, hands each "plugin_*" message to ReceiveMessage,
// sweeps, then runs the download manager's pass, which calls AddToBatch and StartBatch. No lock of its own.
//
// The download manager reaches it through its seam (DownloadPluginService, download/DownloadManagerSeams.h).

#include <cstdint>
#include <map>
#include <memory>

#include "core/DebuggableException.h"
#include "core/NullOr.h"
#include "download/DownloadManagerSeams.h"
#include "download/DownloadSettingsProvider.h"
#include "downloadplugins/DownloadPluginBatch.h"
#include "platform/SQLite.h"
#include "text/ExceptionPL.h"

class ServiceDownloadManager;

class DownloadPluginException : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

// Whole seconds since 1970-01-01 UTC, truncated.
int64_t NowUnixTime();

class DownloadPluginManager : public DownloadPluginService {
public:
    DownloadPluginManager(const DownloadSettingsProvider& settings, const FileLocation& inbox,
                          ServiceDownloadManager& manager);
    // Reports go to the given receiver instead of a download manager.
    DownloadPluginManager(const DownloadSettingsProvider& settings, const FileLocation& inbox,
                          DownloadPluginReports& reports);
    ~DownloadPluginManager() override;
    DownloadPluginManager(const DownloadPluginManager&) = delete;
    DownloadPluginManager& operator=(const DownloadPluginManager&) = delete;

    void Initialize();
    NullOr<uint32_t> GetSchemaVersion();

    NullOr<FileLocation> PluginFor(const URL& url);
    NullOr<FileLocation> PluginFor(const UStringRef<UTF8>& protocol);
    NullOr<FileLocation> PluginFor(ConstData protocol);
    bool HasPluginFor(const URL& url) override;
    void AddPlugin(const UStringRef<UTF8>& protocol, const FileLocation& program);
    void RemovePlugin(const UStringRef<UTF8>& protocol);

    void ReceiveMessage(const FileLocation& message);
    void UpdateDownloadStatus(int64_t batchID, const std::vector<DownloadPluginStatus>& statuses);

    void AddToBatch(const DownloadRequestTarget& target, const FileLocation& destination) override;
    void StartBatch() override;
    void MarkDeadPlugins();
    void SweepDeadPlugins();
    void Suspend() override;

    const std::map<int64_t, DownloadPluginBatch>& RunningBatches() const { return m_running; }
    const std::map<CopiedUString<UTF8>, DownloadPluginBatch>& PendingBatches() const { return m_pending; }

private:
    FileLocation m_inbox;
    std::unique_ptr<DownloadPluginReports> m_ownReports;
    DownloadPluginReports& m_reports;
    SQLite::AutoDatabase m_db;
    std::map<CopiedUString<UTF8>, DownloadPluginBatch> m_pending;
    std::map<int64_t, DownloadPluginBatch> m_running;
    int64_t m_nextDownloadID = 0;
    int64_t m_nextBatchID;
    // Messages are refused when the inbox is not the relay's own private folder.
    bool m_inboxTrusted;
};
