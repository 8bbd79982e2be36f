#pragma once

// The per-action download report the download mirror status page shows: one DownloadMirrorActionStatus per
// action with one DownloadMirrorDownload per download, and the XML form of both. The page takes the report
// from a DownloadMirrorReportSource, which the download plug-ins layer implements over the state and cache.

#include <cstdint>
#include <vector>

#include "core/NullOr.h"
#include "download/DownloadCache.h"
#include "download/DownloadRequestTarget.h"
#include "download/DownloadSettingsProvider.h"
#include "download/DownloadState.h"
#include "download/DownloadStatus.h"
#include "formats/XMLWriter.h"
#include "text/CopiedUString.h"
#include "text/time/Instant.h"

struct DownloadMirrorDownload {
    DownloadRequestTarget target;
    DownloadStatus status;
    bool available = false;
    NullOr<uint64_t> bytesDownloaded;
    NullOr<uint64_t> totalBytes;
    NullOr<uint32_t> minutesToNextRetry;
    uint32_t retryLimit = 0;
};

struct DownloadMirrorActionStatus {
    enum EnumState : int32_t { Failed = 0, Ready = 1, InProgress = 2, Pending = 3 };

    ActionID actionID = 0;
    EnumState state = Pending;
    CopiedUString<UTF8> error;  // one line per failed download
    bool isActive = false;      // one of its downloads is running
    Instant date;               // the latest change of its downloads; zero when unknown
    std::vector<DownloadMirrorDownload> downloads;
};

// By action ID, ascending.
struct DownloadMirrorStatusLess {
    bool operator()(const DownloadMirrorActionStatus& a, const DownloadMirrorActionStatus& b) const
    {
        return a.actionID < b.actionID;
    }
};

// "Failed", "Ready", "InProgress", "Pending".
UStringRef<UTF8> DownloadMirrorStateText(DownloadMirrorActionStatus::EnumState state);

// Each member as an element in member order; absent values write nothing, the downloads one "Downloads"
// element each.
void XMLSerialize(XMLWriter& writer, const DownloadMirrorDownload& download);
void XMLSerialize(XMLWriter& writer, const DownloadMirrorActionStatus& status);

class DownloadMirrorReportSource {
public:
    virtual ~DownloadMirrorReportSource() = default;
    // Appends one status per action the state knows of; database errors pass to the caller.
    virtual void CreateDownloadReport(std::vector<DownloadMirrorActionStatus>& out,
                                      const DownloadSettingsProvider& settings, const DownloadCache& cache,
                                      const DownloadState& state) const = 0;
};
