#pragma once
// The download plug-in manager's steps in the gather loop: each pass marks dead plug-ins, hands every
// "plugin_*" message of the inbox to the manager, sweeps, then runs the download work pass, whose StartBatch
// starts the new batches. The other steps are the wrapped work's.

#include "downloadplugins/DownloadPluginManager.h"
#include "gather/GatherLoop.h"

class GatherLoopPluginWork : public GatherLoopWork {
public:
    GatherLoopPluginWork(GatherLoopWork& work, DownloadPluginManager& plugins) : m_work(work), m_plugins(plugins) {}
    void ProcessOneSiteGatherRequest(ThreadGroup& group) override { m_work.ProcessOneSiteGatherRequest(group); }
    void ProcessMirrorArchive(const FileLocation& archive) override { m_work.ProcessMirrorArchive(archive); }
    void MarkDeadPlugins() override { m_plugins.MarkDeadPlugins(); }
    void ReceivePluginMessage(const FileLocation& message) override { m_plugins.ReceiveMessage(message); }
    void SweepDeadPlugins() override { m_plugins.SweepDeadPlugins(); }
    void DoDownloadWork() override { m_work.DoDownloadWork(); }
    uint32_t DownloadsInProgress() override { return m_work.DownloadsInProgress(); }

private:
    GatherLoopWork& m_work;
    DownloadPluginManager& m_plugins;
};
