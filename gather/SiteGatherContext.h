#pragma once
// One site gather: the newest version of one site taken from the parent into a new mirror folder by the
// cheapest road that verifies (files in place, differences from an older version, the whole-site archive),
// every file checked against the signed file list, then reported to the gather state. Every other end is an
// exception, which the gather thread records (gather/SiteGatherThreads.h).

#include <cstdint>
#include <string>

#include "core/DebuggableException.h"
#include "crypto/HashAlgorithms.h"
#include "formats/URL.h"
#include "gather/GatherCacheFiles.h"
#include "gather/SiteGatherParams.h"
#include "http/client/HTTPRequester.h"
#include "http/client/HeaderHandler.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"
#include "site/FileListHeaderSet.h"
#include "site/STDFileList.h"

class GatherOptionsManager;
class GatherState;

// The two expected ends of a gather are not std::exceptions, so that no handler of faults between the throw
// and the gather thread's own takes them for one.
// The parent has nothing newer, or the version is already committed.
class GatherFinishedEarly : public NonDumpableException {};
// The new file list reset the action-site epoch: this gather is dropped.
class EpochReset : public NonDumpableException {};
// The version's mirror folder is held by another gather or unpack.
class GatherFilesInUse : public DebuggableException {};
// A many-version file with no hash of an acceptable algorithm.
class NoValidHashAlgorithm : public DebuggableException {};

// How the gather waits between transfer retries: true when the stop event was set during the wait. Tests
// install their own so that no test waits out real retry delays.
using GatherRetryWait = bool (*)(const UnixPlatform::Event& stop, uint32_t seconds);
GatherRetryWait SetGatherRetryWait(GatherRetryWait wait);

class SiteGatherContext {
public:
    SiteGatherContext(const SiteGatherParams& request, const GatherOptionsManager& options,
                      const UnixPlatform::Event& stop, GatherState& state, const HTTPRequester& requester,
                      const HashAlgorithms& hashAlgorithms);
    SiteGatherContext(const SiteGatherContext&) = delete;
    SiteGatherContext& operator=(const SiteGatherContext&) = delete;

    void ProcessSiteGatherRequest();

    // The request URL of the directory listing (before the transport adds "Time").
    std::string DirectoryRequestURL() const;

private:
    void GetNewDirectoryListing(const FileLocation& target);
    void ParseAndVerifyFileList(const FileLocation& file, STDFileList& list, FileListHeaderSet& headers) const;
    void ProcessSingleSite(const STDFileList& list, const FileListHeaderSet& headers);
    void ProcessManySite(const STDFileList& list, const FileListHeaderSet& headers);
    void FetchSingleDiffs(const STDFileList& list, const FileListHeaderSet& headers);
    void FetchManyDiffs(const STDFileList& list);
    void LoadContentFromSingleDiff(const STDFileList& list, const FileListHeaderSet& headers);
    void LoadContentFromManyDiff(const STDFileList& list);
    bool ApplyManyDiffFile(const FileLocation& diffArchive, const STDFileList& oldList, const STDFileList& newList);
    void LoadContentFromSingleFullSite(const STDFileList& list);
    void LoadContentFromManyFullSite(const STDFileList& list);
    bool VerifyContent(const STDFileList& list, bool fromSha1Cache);
    // The archive of the files the list file names (read without a signature check), unless it exists.
    void MakeFullSite(const FileLocation& archive, const FileLocation& listFile, bool fromSiteFolder) const;
    // Unpacks a whole-site archive into the site folder, bounded by what the list can need; files the list
    // does not name (other than "__" files) are removed afterwards.
    void UnpackFullSite(const FileLocation& archive, const STDFileList& list);
    std::string GetHTTPLocalURL() const;
    void GetURLUsingProperProtocolWithRetries(uint32_t retries, uint32_t delaySeconds, const URL& url,
                                              const FileLocation& target, const std::string& localURL);
    void GetURLUsingProperProtocol(const URL& url, const FileLocation& target, const std::string& localURL);
    void GetURLDirectoryUsingProperProtocol(const URL& url, const FileLocation& target, HeaderHandler& handler);

    const SiteGatherParams& m_request;
    const GatherOptionsManager& m_options;
    const UnixPlatform::Event& m_stop;
    GatherState& m_state;
    const HTTPRequester& m_requester;
    FileLocation m_siteLocation;
    std::string m_httpLocalAddr;
    URL m_fullsiteUrl;
    URL m_allDiffsUrl;
    URL m_singleFullsiteUrl;
    GatherSHA1Cache m_sha1Cache;
    GatherFileListingCache m_listingCache;
    HashAlgorithms m_hashAlgorithms;
    uint32_t m_retryDelaySeconds = 30;
    uint32_t m_retryCount = 2;
};

// The name a list entry is kept under in a mirror folder: the folder path and "/" for a "NONCLIENTFILEPATH"
// entry, then the percent-decoded last path segment of its URL (its file name when the URL has none).
std::string MirroredItemName(const STDFileItem& item);
// The child-supplied site URL as it goes into "?url=": "&", "#", "+", "%", the space and control bytes
// percent-encoded, so that it cannot add parameters of its own.
std::string EncodeSiteURLParameter(const std::string& url);
