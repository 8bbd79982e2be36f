#pragma once
// The gather loop's work as the relay body hands it to the gather plug-in. The download plug-in manager's steps
// stand empty until that subsystem joins.

#include "download/ServiceDownloadManager.h"
#include "gather/GatherLoop.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/KIVGatherMirrorPlugIn.h"
#include "gather/MirrorArchive.h"
#include "gather/SiteGatherThreads.h"

// The gather loop's work: the site gathers and the download manager's work pass. The archives of the inbox are
// installed; the download plug-in manager joins as its subsystem is built; until then its steps find nothing to do.
class GatherLoopDownloadWork : public GatherLoopWork {
public:
    GatherLoopDownloadWork(ServiceDownloadManager& downloads, const GatherOptionsManager& options,
                           const UnixPlatform::Event& stop, GatherState& state, const HTTPRequester& requester)
        : m_downloads(downloads), m_options(options), m_stop(stop), m_state(state), m_requester(requester)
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
    void MarkDeadPlugins() override {}
    void ReceivePluginMessage(const FileLocation&) override {}
    void SweepDeadPlugins() override {}
    void DoDownloadWork() override { m_downloads.DoWork(); }
    uint32_t DownloadsInProgress() override { return m_downloads.NumberInProgress(); }

private:
    ServiceDownloadManager& m_downloads;
    const GatherOptionsManager& m_options;
    const UnixPlatform::Event& m_stop;
    GatherState& m_state;
    const HTTPRequester& m_requester;
};
