#pragma once

// SiteGatherStatus: one site's gather record in the gather state: the keys of its queued or running
// gathers, the outcome of the last one, what is served (the committed folder, version and many-version),
// what the parent last offered (the expected values), and the "SiteStatus" element of GatherState.xml.
// It has no lock: the gather state reaches it only under its own lock. GatherMirrorStatus is the status
// reported to children: 2 gather in progress, 4 site available, 18 error.

#include <cstdint>
#include <set>
#include <utility>

#include "core/ManyVersion.h"
#include "formats/XMLElementPL.h"
#include "formats/XMLWriterPL.h"
#include "gather/SiteGatherParams.h"
#include "gather/VersionOrCRC.h"
#include "platform/FileLocation.h"
#include "text/CopiedUString.h"
#include "text/time/Instant.h"

struct GatherMirrorStatus {
    enum GatherStatus : int32_t { GatherInProgress = 2, SiteAvailable = 4, GatherFailed = 18 };

    CopiedUString<UTF8> message;
    GatherStatus status = GatherFailed;
    uint32_t version = 0;
    Instant statusTime;
    Instant lastRequestedTime;
};

class SiteGatherStatus {
public:
    enum GatherStatus : int32_t { GatherPending = 0, GatherError = 1, GatherComplete = 2 };

    void Start(const SiteGatherParams& request);
    void UpdateLastRequest(const SiteGatherParams& request) { lastRequest = request; }
    SiteGatherParams GetLastRequest() const { return lastRequest; }
    bool CurrentlyGathering(const VersionOrCRC& key) const { return pending.count(key) != 0; }
    GatherStatus CurrentStatus() const { return pending.empty() ? status : GatherPending; }

    void Complete(uint32_t version, ConstManyVersionRef manyVersion, const VersionOrCRC& key,
                  const FileLocation& location);
    void CompleteSameVersion(const VersionOrCRC& key);
    void UpdateManyVersion(ConstManyVersionRef manyVersion);
    void UpdateOnCopy(uint32_t version, ConstManyVersionRef manyVersion, const FileLocation& location);
    void Failed(const UStringRef<UTF8>& text, const VersionOrCRC& key);
    void ClearPendingState(const VersionOrCRC& key) { pending.erase(key); }
    void SetExpectedVersion(uint32_t version);
    void SetExpectedManyVersionCRC(uint32_t crc);

    GatherMirrorStatus GetMirrorStatus() const;

    void WriteXML(XMLWriterPL& writer, uint32_t siteID) const;
    // Throws for a missing or bad "LastRequestedTime" and whatever the many-version reader throws.
    static std::pair<uint32_t, SiteGatherStatus> LoadFromXML(const XMLElementPL& element);

    std::set<VersionOrCRC> pending;
    GatherStatus status = GatherPending;
    SiteGatherParams lastRequest;
    FileLocation committedLocation;
    uint32_t committedVersion = 0;
    uint32_t committedManyVersionCRC = 0;
    ManyVersion committedManyVersion;
    uint32_t expectedVersion = 0;
    uint32_t expectedManyVersionCRC = 0;
    Instant expectedVersionTime;
    Instant expectedManyVersionCRCTime;
    bool expectedQueryFailed = false;
    // When the last failed question to the parent gave up; kept in memory only.
    Instant expectedQueryFailedTime;
    Instant completedTime;
    Instant lastRequestedTime;
    Instant failedTime;
    CopiedUString<UTF8> message;

private:
    void RecordCompletion(uint32_t version, ConstManyVersionRef manyVersion, const FileLocation& location);
};

// "GatherPending", "GatherError", "GatherComplete".
UStringRef<UTF8> GatherStatusName(SiteGatherStatus::GatherStatus status);
