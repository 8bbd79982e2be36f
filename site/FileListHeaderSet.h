#pragma once
// FileListHeaderSet: the list-level header fields of a site file list ("multipart/x-directory2"), as read
// by FileListHeaderSetMaker (site/FileListHeaderSetMaker.h). A plain value; the action-site epoch is
// parsed from its text on first use.

#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/ManyVersion.h"
#include "formats/URL.h"
#include "text/CopiedUString.h"
#include "text/time/TimeObject.h"

class FileListHeaderSet {
public:
    FileListHeaderSet() = default;
    void Clear() { *this = FileListHeaderSet(); }

    // Empty when absent or when the value filled its 256 bytes.
    ConstData FullSiteURLText() const;
    URL FullSiteURL() const;
    ConstData SiteDifferenceBaseURL() const;
    ConstData SiteDifferenceList() const { return differenceList.Filled(); }
    // The difference file from version `from` to this list's version, or an empty URL.
    URL SiteDifferenceURL(uint32_t from) const;
    // Parses the epoch text on first use (the time parser's error for bad text).
    bool UseActionSiteEpochFlag() const;
    const TimeObject& ActionSiteEpoch() const { return actionSiteEpoch; }

    uint32_t version = 0;
    BufferOfSize<256> fullSiteURL;
    uint64_t fullSiteSize = 0;
    CopiedUString<UTF8> relevance;
    BufferOfSize<256> differenceBaseURL;
    BufferOfSize<256> differenceList;
    uint32_t uniqueId = 0;
    ManyVersion sourceVersions;
    mutable TimeObject actionSiteEpoch;
    mutable bool epochParsed = false;
    CopiedUString<UTF8> epochText;
    CopiedUString<UTF8> displayName;
};
