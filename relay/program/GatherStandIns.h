#pragma once
// What the gather side of the relay body is handed while the subsystems it stands for are not built yet: each
// goes when its subsystem takes its place.

#include "download/ServiceDownloadManager.h"
#include "gather/GatherLoop.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/KIVGatherMirrorPlugIn.h"
#include "gather/MirrorArchive.h"
#include "gather/SiteChangeNotifier.h"
#include "gather/SiteGatherThreads.h"

// What the gather state is handed in place of the outgoing notification queue: new site versions reach no
// computer below until the queue takes its place.
class SilentSiteChangeNotifier : public SiteChangeNotifier {
public:
    void NewActionSite(const ManyVersion&) override {}
    void NewExternalSite(const UStringRef<UTF8>&, uint32_t) override {}
    void NewLocalSite(const UStringRef<UTF8>&, const ManyVersion&) override {}
};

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
