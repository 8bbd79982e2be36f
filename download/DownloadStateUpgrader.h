#pragma once

// The conversion of the older download-state layout: one folder per action in the download content folder
// (its request file "dl_<N>", a marker "0" for completed or "pending" for failed and still to be retried,
// "lastFailure", and "sha256_<index>_<hex>" / "sha1_<index>_<hex>" entries naming the downloads' digests),
// and request files "dl_<N>" dropped into the gather inbox. Each is turned into rows of the download state
// and then deleted. The download manager's work pass calls DoWork on the gather thread; one call works at
// most one slice of 60 seconds, or until the stop event is set. The first call that finds nothing ends the
// conversion for the life of the process.

#include <cstdint>
#include <utility>

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadCache.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadState.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"
#include "text/time/Stopwatch.h"
#include "text/time/TimeInterval.h"

class DownloadStateUpgrader {
public:
    static constexpr int64_t cWorkMicroseconds = 60000000;

    // Opens its own state connection; touches no file.
    DownloadStateUpgrader(const DownloadSettingsProvider& settings, const DownloadCache& cache,
                          const FileLocation& inbox, const UnixPlatform::Event& stopEvent,
                          const DownloadClock& clock = SystemDownloadClock());
    DownloadStateUpgrader(const DownloadStateUpgrader&) = delete;
    DownloadStateUpgrader& operator=(const DownloadStateUpgrader&) = delete;

    void DoWork();
    bool ShouldStop() const;
    bool UpgradeDownloadFolders();
    // A failure to read an inbox file or store its list passes to the caller; the next call tries again.
    bool UpgradeActionsInInbox();
    bool MoreWork() const { return m_moreWork; }

    // 0 ("0" present), 2 ("pending" present) or 3.
    static int LegacyFolderState(const FileLocation& folder);
    static AutoUString<UTF8> ReadLastFailureText(const FileLocation& folder);
    std::pair<NullOr<OpenSSLHashValue>, NullOr<uint64_t>> FindIndexedHashAndSize(const FileLocation& folder,
                                                                                 uint32_t index) const;

private:
    void UpgradeActionFolder(ActionID action, const FileLocation& folder);

    const DownloadSettingsProvider& m_settings;
    const DownloadCache& m_cache;
    DownloadState m_state;
    FileLocation m_inbox;
    FileLocation m_cacheFolder;
    const UnixPlatform::Event& m_stopEvent;
    Stopwatch m_slice;
    TimeInterval m_workTime;
    bool m_moreWork = true;
};
