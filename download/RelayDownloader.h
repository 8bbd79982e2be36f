#pragma once

// The relay's own downloader. Each download runs on one thread of the manager's group: it walks the
// target's sources (the parent's mirror, then the source URL), makes one resumable attempt per source and
// reports exactly one outcome to the manager. The byte budget of the progress folder is checked and
// changed under the manager's budget mutex: reserved before an attempt (or after a HEAD learned the size),
// given back, less what the attempt left in the progress file, when the attempt fails. Hosts other than the
// parent are verified against a CA bundle made for the attempt, unless untrusted sites are allowed; only http
// and https sources are fetched.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadError.h"
#include "download/DownloadFileIndex.h"
#include "download/Downloader.h"
#include "download/DownloadSettingsProvider.h"
#include "download/ServiceDownloadManager.h"
#include "formats/URL.h"
#include "http/client/HTTPRequester.h"

class DownloadState;

class RelayDownloader : public Downloader {
public:
    RelayDownloader(const DownloadSettingsProvider& settings, ServiceDownloadManager& manager,
                    const HTTPRequester& parent);

    void StartDownload(const DownloadRequestTarget& target, const FileLocation& progressFile, ThreadGroup& threads,
                       ThreadInterruptor& stop) override;

    // The administrator's folder of trusted download certificates, inside the relay's storage directory.
    static FileLocation GetAppCaCertPath();
    FileLocation GetDefaultCaCertPath() const;
    // Fills the given empty file when certificates are to be added; returns the bundle to verify against.
    FileLocation GetCaCertPath(const FileLocation& bundle) const;

    bool IsParentUrl(const URL& url) const;
    static bool AllowUntrustedSites();
    // Files already on disk, asked before any source; none set: every target goes to its sources.
    void SetHashIndex(DownloadFileIndex* index) { m_hashIndex = index; }
    void NewPass() override
    {
        if (m_hashIndex != nullptr)
            m_hashIndex->NewPass();
    }
    // The folder of the relay's current gathered copy of a site (by its gather URL), empty when there is none.
    // Set by the relay body once the gather state exists and reset (an empty function) before it goes; a reset
    // returns only when no download thread is still asking. None set: only the client's copies are searched.
    using GatheredSiteFolder = std::function<FileLocation(const URL&)>;
    void SetGatheredSiteFolder(GatheredSiteFolder folder);

    // Whether the progress folder's byte budget applies: the manager has an active-downloads maximum (not 0).
    bool RelayMustCheckActiveDownloadSize() const;
    // ... and the target is indexed or dynamic (a URL request never counts against the budget).
    bool RelayMustCheckActiveDownloadSize(const DownloadRequestTarget& target) const;
    // ... for a size an attempt learned: a maximum, an indexed target with a retrieved size, and downloads from
    // the internet allowed.
    bool RelayMustCheckActiveDownloadSizeFromInternet(const DownloadRequestTarget& target) const;

private:
    // "ca-bundle.crt" in the gathered copy of the site whose gather URL the setting holds, or null.
    NullOr<FileLocation> GatheredBundle(const char* gatherURLSetting) const;
    bool FetchFromHashIndex(const DownloadRequestTarget& target, const FileLocation& progressFile);
    void DownloadAsync(DownloadRequestTarget target, const FileLocation& progressFile, const Interruptor& stop);
    NullOr<OpenSSLHashValue> TryDownload(DownloadRequestTarget& target, const URL& source,
                                         const FileLocation& progressFile, DownloadState& state,
                                         NullOr<DownloadError>& error, bool& probeReserved,
                                         const Interruptor& stop);

    // Under the budget mutex: reserves bytes, or gives the no-room message and reserves nothing.
    bool TryReserve(const DownloadRequestTarget& target, uint64_t bytes, std::string& refusal);
    void Release(const DownloadRequestTarget& target, uint64_t bytes);

    const DownloadSettingsProvider& m_settings;
    ServiceDownloadManager& m_manager;
    const HTTPRequester& m_parent;
    DownloadFileIndex* m_hashIndex = nullptr;
    mutable std::mutex m_gatheredMutex;
    GatheredSiteFolder m_gatheredSiteFolder;
};
