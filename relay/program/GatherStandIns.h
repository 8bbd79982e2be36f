#pragma once
// The gather loop's work as the relay body hands it to the gather plug-in.

#include "download/ServiceDownloadManager.h"
#include "downloadplugins/DownloadPluginManager.h"
#include "gather/GatherLoop.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/KIVGatherMirrorPlugIn.h"
#include "gather/MirrorArchive.h"
#include "gather/SiteGatherThreads.h"

// The gather loop's work: the site gathers, the archives of the inbox, the download plug-in manager's steps (each
// pass marks dead plug-ins, hands every "plugin_*" message of the inbox to the manager and sweeps) and then the
// download manager's work pass, whose StartBatch starts the new plug-in batches.
class GatherLoopDownloadWork : public GatherLoopWork {
public:
    GatherLoopDownloadWork(ServiceDownloadManager& downloads, DownloadPluginManager& plugins,
                           const GatherOptionsManager& options, const UnixPlatform::Event& stop, GatherState& state,
                           const HTTPRequester& requester)
        : m_downloads(downloads), m_plugins(plugins), m_options(options), m_stop(stop), m_state(state),
          m_requester(requester)
    {
    }
    void ProcessOneSiteGatherRequest(ThreadGroup& group) override
    {
        ::ProcessOneSiteGatherRequest(group, m_options, m_stop, m_state, m_requester);
    }
    void ProcessMirrorArchive(const FileLocation& archive) override
    {
        ::ProcessMirrorArchive(archive, m_options, m_state, m_state.SiteNumbers(), m_stop);
    }
    void MarkDeadPlugins() override { m_plugins.MarkDeadPlugins(); }
    void ReceivePluginMessage(const FileLocation& message) override { m_plugins.ReceiveMessage(message); }
    void SweepDeadPlugins() override { m_plugins.SweepDeadPlugins(); }
    void DoDownloadWork() override { m_downloads.DoWork(); }
    uint32_t DownloadsInProgress() override { return m_downloads.NumberInProgress(); }
    const UnixPlatform::Event* DownloadWorkWaiting() override { return &m_downloads.WorkWaiting(); }

private:
    ServiceDownloadManager& m_downloads;
    DownloadPluginManager& m_plugins;
    const GatherOptionsManager& m_options;
    const UnixPlatform::Event& m_stop;
    GatherState& m_state;
    const HTTPRequester& m_requester;
};
