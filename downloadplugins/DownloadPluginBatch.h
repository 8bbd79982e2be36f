#pragma once

// The downloads of one URL protocol collected in one pass of the download manager, and the plug-in process
// that works on them. Each download is reported exactly once to the download manager (successful, failed or
// interrupted) and forgotten at once.

#include <cstdint>

#include "downloadplugins/DownloadPluginProcess.h"
#include "downloadplugins/DownloadPluginReports.h"
#include "downloadplugins/DownloadPluginStatus.h"
#include "text/CopiedUString.h"

class DownloadPluginBatch {
public:
    DownloadPluginBatch() = default;

    void SetID(int64_t id, const UStringRef<UTF8>& name);
    void Add(int64_t downloadID, const DownloadRequestTarget& target, const FileLocation& destination);
    // Starts the process; a failure to start fails every download with its diagnostic text. Never throws.
    void Start(DownloadPluginReports& manager, const FileLocation& program, const FileLocation& inbox);
    bool Running() const { return process.Running(); }
    void Update(DownloadPluginReports& manager, const std::vector<DownloadPluginStatus>& statuses);
    bool Finished() const { return downloads.empty(); }
    void FailAll(DownloadPluginReports& manager, const UStringRef<UTF8>& text);
    // SIGTERM to the process, every download reported interrupted.
    void Suspend(DownloadPluginReports& manager);

    int64_t ID() const { return id; }
    const CopiedUString<UTF8>& Name() const { return name; }
    const DownloadPluginDownloads& Downloads() const { return downloads; }
    const DownloadPluginBaseProcess& Process() const { return process; }

    bool dead = false;

private:
    int64_t id = 0;
    CopiedUString<UTF8> name;
    DownloadPluginDownloads downloads;
    DownloadPluginBaseProcess process;
};
