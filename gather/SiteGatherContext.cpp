/*
 * Carries one site gather from the parent's directory listing to a committed mirror folder. The
 * listing's response headers supply the URLs for the later downloads, so it is fetched first; then
 * it is verified and the folder locked. Content comes from the cheapest source that passes the
 * digest check: what is already at hand, differences against an older version, or the full-site
 * archive. A many-version site is checked in the SHA-1 cache, then goes through the single-version
 * steps with a second list. GatherState learns of the new version at the very end, and a gather
 * that stops earlier leaves by exception.
 */
#include "gather/SiteGatherContext.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <set>
#include <vector>

#include "core/IPAddressText.h"
#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/ManyVersionSHA1.h"
#include "crypto/MultipartSigned.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "gather/DirectoryHeaderHandler.h"
#include "gather/ExpiredSiteVersions.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherTransport.h"
#include "gather/GatherURLInfo.h"
#include "gather/MirrorFolders.h"
#include "gather/SiteListVerification.h"
#include "gather/SiteMasthead.h"
#include "http/server/HTTPText.h"
#include "logging/LogManager.h"
#include "text/EncodingCast.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/RequirementFailure.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/MakeSafeSubLocation.h"
#include "platform/TemporaryFiles.h"
#include "site/ArchiveWriter.h"
#include "site/CompressedFileReader.h"
#include "site/CompressedFileWriter.h"
#include "site/Difference.h"
#include "site/ReadArchive.h"
#include "site/ReadFileList.h"
#include "site/SiteFileTarget.h"
#include "site/UpdateSiteFromDiff.h"
#include "text/time/Instant.h"
#include "site/DeploymentMasthead.h"
#include "trust/ComputersRevoked.h"
#include "trust/CustomSiteSignaturePolicy.h"
#include "crypto/X509Stack.h"
#include "trust/FileListSignaturePolicy.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return HTTPText::Std(text); }
UStringRef<UTF8> Ref(const std::string& text) { return HTTPText::Ref(text); }
std::string PathOf(const FileLocation& location) { return Str(location.PathRef()); }

void Log(const char* category, const std::string& text)
{
    const UStringRef<UTF8> name = EncodingCast<UTF8>(category);
    if (IsLogging(name)) LogStreamHandler(name, U8("")) << Ref(text);
}

bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    // A location that can't be examined, for whatever reason, counts as absent.
    return info.Set(location) == 0;
}

bool IsPlainFile(const FileItem& item)
{
    try {
        // The query can throw, for instance when the item vanishes during a directory loop. Such
        // an item then counts as no plain file instead of ending the whole loop.
        return item.IsFile();
    } catch (const std::exception&) {
        return false;
    }
}

// What the computers-revoked update needs of a gathered action-site version.
class GatheredActionSite : public ComputersRevokedSources {
public:
    explicit GatheredActionSite(const STDFileList& list) : m_list(list) {}
    bool IsListed(const UStringRef<UTF8>& fileName) const override
    {
        // An item with a folder path doesn't count, even when its file name matches: only files at
        // the top of the site are found.
        for (const STDFileItem& item : m_list.items)
            if (item.folderPath.Ref().IsEmpty() && item.fileName.NameURef() == fileName) return true;
        return false;
    }
    AutoX509Stack DeploymentSignerCertificates() const override
    {
        const MastheadItem masthead = TheDeploymentMasthead().GetMastheadItem();
        AutoX509Stack certificates = CreateX509Stack();
        for (uint32_t i = 0; i < masthead.signatures.AuthorizedSignerCount(); ++i)
            PushX509(certificates, masthead.signatures.AuthorizedSigner(i));
        return certificates;
    }

private:
    const STDFileList& m_list;
};

const char kUnableToGetContent[] = "Unable to get site content (failed to pass sha1 hash value checks).";

// Removes a file or folder when the step that made it ends, whatever the outcome.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(const FileLocation& location) : m_location(location) {}
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    ~RemovedAtEnd()
    {
        // An exception leaving a destructor ends the process. A failed removal therefore leaves
        // the item on disk and lets the step's own result or exception through.
        try {
            if (m_location.IsDirectory())
                ForceDeleteRecursive(m_location);
            else
                ForceNonexistence(m_location);
        } catch (...) {
        }
    }
    const FileLocation& Location() const { return m_location; }

private:
    FileLocation m_location;
};

FileLocation UnpackBase(const GatherOptionsManager& options)
{
    const FileLocation base = options.GetUnpackLocation();
    if (!Exists(base)) CreateDirectoryTree(base);
    return base;
}

FileLocation NewUnpackFolder(const GatherOptionsManager& options)
{
    return CreateUniqueDirLocation(UnpackBase(options), U8("gather"));
}

FileLocation NewTemporaryFile(const GatherOptionsManager& options)
{
    return CreateUniqueFileLocation(UnpackBase(options), U8("gather"));
}

void CompressFile(const FileLocation& source, const FileLocation& target)
{
    UnixPlatform::FileWritingPath path;
    path.OpenNewOrAsNew(target);
    CompressedFileWriter writer;
    ReadFile(source, writer(path, 0), 0, nullptr);
    path.Close();
}

void UncompressFile(const FileLocation& source, const FileLocation& target)
{
    UnixPlatform::FileWritingPath path;
    path.OpenNewOrAsNew(target);
    FileDataSink sink;
    ReadCompressedFile(source, sink(path, 0));
    path.Close();
}

// A name relative to a base URL: the base up to and including its last "/", then the name.
URL Resolve(const URL& base, const std::string& name)
{
    std::string text = Str(base.UTextWithFragment());
    const std::size_t cut = text.find_first_of("?#");
    // The query goes first because it may hold slashes itself: "/a/b?u=/c" with the name "n" gives
    // "/a/n". A base without a slash is not shortened, so an empty base yields the bare name.
    if (cut != std::string::npos) text.erase(cut);
    const std::size_t slash = text.rfind('/');
    if (slash != std::string::npos) text.erase(slash + 1);
    return URL(Ref(text + name));
}

std::string FileNameOf(const FileName& name) { return Str(name.NameURef()); }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text. "%41" becomes 4 * 16 + 1 = 65, the letter A, while
        // "%4" at the end or "%zz" is copied unchanged rather than rejected.
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

GatherRetryWait& RetryWait()
{
    // The wait returns true when the stop event was signalled and false when the time ran out. The
    // seconds are widened to 64 bits before they are multiplied.
    static GatherRetryWait wait = [](const UnixPlatform::Event& stop, uint32_t seconds) {
        return UnixPlatform::WaitForSingleEvent(stop, TimeInterval(int64_t(seconds) * TimeInterval::Second()));
    };
    return wait;
}

bool IsRetriedCode(int32_t code)
{
    // These are libcurl result codes for passing network trouble: proxy or host name not resolved
    // (5, 6), no connection (7), timeout (28), failed send or receive (55, 56). A failure with
    // another code is not tried again.
    return code == 5 || code == 6 || code == 7 || code == 28 || code == 55 || code == 56;
}

uint64_t ListedBytes(const STDFileList& list)
{
    uint64_t total = 0;
    for (const STDFileItem& item : list.items) total += item.size;
    return total;
}

// An archive of difference files for the list, count of them, each bounded as when it is applied, with room
// for the records' own bytes: more is no set of differences, and would only fill the disk under the unpack
// folder.
uint64_t AllDifferencesLimit(const STDFileList& list, uint64_t count)
{
    const uint64_t each = DifferenceFileLimit(list) + 1024;
    // The division tests for overflow before the multiplication, and count + 1 keeps it defined
    // for a count of zero. With each at 1,000,000 and count 3 the limit is 3,065,536; with count 0
    // it is 65,536. A product that could overflow gives the largest value instead.
    return each > (UINT64_MAX - 65536) / (count + 1) ? UINT64_MAX : each * count + 65536;
}

// A single-version "__alldiffs" holds one difference file for each older version the list names (D); beyond
// that the differences are fetched one by one instead.
uint64_t AllDifferencesLimit(const STDFileList& list, const std::string& differences)
{
    // The length counts the "0" marks too: "101" allows for three files although two are named, so
    // the limit errs on the generous side.
    return AllDifferencesLimit(list, differences.size());
}

// A many-version one names no count: one difference file for each version a relay keeps, never fewer than
// the default seven (a parent may keep more than this relay does). Beyond that the difference archives are
// not taken from it; the full site serves instead.
uint64_t ManyVersionAllDifferencesLimit(const STDFileList& list, const GatherOptionsManager& options)
{
    // A relay serving 3 versions still allows for 7 differences, one serving 10 allows for 10.
    return AllDifferencesLimit(list, std::max<uint64_t>(options.GetNumVersionsToServe(), 7));
}

}  // namespace

GatherRetryWait SetGatherRetryWait(GatherRetryWait wait)
{
    // Initialised at the first call, before the assignment below, so it holds the built-in wait
    // for good. An empty argument brings that wait back, and the returned previous one lets a
    // caller undo its change.
    static const GatherRetryWait original = RetryWait();
    const GatherRetryWait previous = RetryWait();
    RetryWait() = wait ? wait : original;
    return previous;
}

// Gives the path of an item relative to the site folder, taken from the item's URL rather than its
// file name. Verification, unpacking, difference handling and the packing of archives all rely on
// this one rule, so a change here must suit them all. "/x/a%20b.txt?v=1" gives "a b.txt", and
// "sub/a b.txt" for a non-client file-path item in folder "sub".
std::string MirroredItemName(const STDFileItem& item)
{
    std::string url = Str(item.url.UTextWithFragment());
    const std::size_t cut = url.find_first_of("?#");
    if (cut != std::string::npos) url.erase(cut);
    const std::size_t slash = url.rfind('/');
    // Decoding comes after the cuts, so an encoded "?" or "/" in the name is not taken for a
    // separator. A URL ending in "/" leaves nothing, and the file name steps in.
    std::string name = PercentDecode(slash == std::string::npos ? url : url.substr(slash + 1));
    if (name.empty()) name = FileNameOf(item.fileName);
    if (item.type.Ref() == STDFileItem::NonClientFilePathType() && !item.folderPath.Ref().IsEmpty())
        return Str(item.folderPath.Ref()) + "/" + name;
    return name;
}

std::string EncodeSiteURLParameter(const std::string& url)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: a negative char would pass the "< 0x20" test and give a
    // negative index into hex.
    for (const unsigned char c : url) {
        // These characters would end or alter the parameter. "%" is among them, so that a site URL
        // with "%20" travels as "%2520" and decodes to the same text again. "&" is 0x26 and
        // becomes "%26"; bytes from 0x80 up pass unchanged.
        if (c == '&' || c == '#' || c == '+' || c == '%' || c == ' ' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The SHA-1 cache's location comes from the options alone, whereas the listing cache sits in a
// folder the state names for this site ID.
SiteGatherContext::SiteGatherContext(const SiteGatherParams& request, const GatherOptionsManager& options,
                                     const UnixPlatform::Event& stop, GatherState& state,
                                     const HTTPRequester& requester, const HashAlgorithms& hashAlgorithms)
    : m_request(request),
      m_options(options),
      m_stop(stop),
      m_state(state),
      m_requester(requester),
      m_sha1Cache(options.GetGatherCacheLocation()),
      m_listingCache(state.GetManyDirFolder(request.siteID), options),
      m_hashAlgorithms(hashAlgorithms)
{
}

// A normal return means the version was committed. GatherFinishedEarly means there was nothing to
// do, EpochReset that the site's epoch changed, and GatherFilesInUse that the folder is taken;
// other exceptions are failures. The site's mirror folder is not touched until the list is
// verified, found to be wanted and the folder's lock is held.
void SiteGatherContext::ProcessSiteGatherRequest()
{
    const RemovedAtEnd listing(NewTemporaryFile(m_options));
    GetNewDirectoryListing(listing.Location());

    STDFileList list(keepAllKnownTypes);
    FileListHeaderSet headers;
    try {
        ParseAndVerifyFileList(listing.Location(), list, headers);
    } catch (const NotASignedMessage&) {
        std::string line = "Unable to find ( or problems occurred ) with site id for URL: " + Str(m_request.url.Ref());
        if (!m_request.requester.IsNull()) line += " - from " + HTTPText::Std(ConstData(IPAddressToText(*m_request.requester)));
        Log("critical", line);
        throw;
    }

    // Ends the gather before the comparison below, which would still use the current versions
    // recorded in the request before the reset.
    if (list.hasActionSiteEpoch && m_state.MaybeResetActionSiteEpoch(m_request.siteID, list.actionSiteEpoch))
        throw EpochReset();

    const bool many = !(list.sourceVersions == ManyVersion());
    if (!m_request.repair) {
        // With version 7 in place, an offered 7 or 6 ends here and 8 goes on. A repair skips this
        // test, since it gathers a version again that the relay already has.
        if (many ? Dominates(m_request.currentManyVersion, list.sourceVersions)
                 : list.version <= m_request.currentVersion)
            throw GatherFinishedEarly();
    } else {
        m_listingCache.CleanupCorrupted();
    }

    const FileLocation content = m_options.GetContentLocation();
    m_siteLocation = MakeMirroredSiteLocation(content, m_request.siteID, list.version,
                                              many ? ConstManyVersionRef(list.sourceVersions) : ConstManyVersionRef());
    // Declared at function level, so the folder stays locked through the commit at the end and is
    // released on every way out.
    MirrorDirectoryLockToken lock;
    try {
        lock.AcquireLock(m_siteLocation);
    } catch (...) {
        // The caller is told only that the files are in use, whatever kept the lock from being
        // taken.
        throw GatherFilesInUse();
    }
    if (!lock.IsLocked()) throw GatherFilesInUse();

    // The request's versions may be out of date by now, as another gather could have committed
    // this very folder since. The state is therefore asked again with the lock held; going on
    // would delete files out of a folder in service.
    if (!m_request.repair && m_state.GetCurrentLocation(m_request.siteID, Requester()).Compare(m_siteLocation) == 0) {
        Log("debug", std::to_string(m_request.siteID) + ": GatherFinishedEarly.  Site location already committed: " +
                         PathOf(m_siteLocation));
        throw GatherFinishedEarly();
    }

    // Folders below the web root are served, never written, by others: 0755.
    if (!Exists(m_siteLocation)) {
        CreateDirectoryTree(m_siteLocation.Parent());
        CreateDirectory(m_siteLocation, DirectoryCreatingInfo{0755});
    } else {
        // What an earlier attempt left must go: MakeFullSite keeps an archive it finds, and the
        // listing is copied below without replacing. Subfolders stay, and the listed files in them
        // are still checked by digest.
        for (FileLoop loop(m_siteLocation, U8(""), true); loop.Unfinished(); ++loop)
            if (IsPlainFile(*loop)) DeleteFile(loop->Location());
    }

    if (!many) {
        // The parent's listing arrives compressed and is stored both as received and unpacked. The
        // unpacked "__sdirlist" is what MakeFullSite reads later.
        CopyFile(listing.Location(), m_siteLocation.Child(U8("__sdirlistc")));
        UncompressFile(listing.Location(), m_siteLocation.Child(U8("__sdirlist")));
        ProcessSingleSite(list, headers);
        RemoveExpiredSiteVersions(content, m_request.siteID, list.version,
                                  m_request.consoleSite ? m_options.GetNumDorvaneVersionsToServe()
                                                        : m_options.GetNumVersionsToServe());
    } else {
        // Replacing: an earlier attempt at this version that failed later on left the lists behind.
        ForceCopyFile(listing.Location(), m_listingCache.CompressedFileListLocation(list.sourceVersions));
        UncompressFile(listing.Location(), m_listingCache.FileListLocation(list.sourceVersions));
        ProcessManySite(list, headers);
        const FileLocation singleCompressed = m_siteLocation.Child(U8("__sdirlistc"));
        const FileLocation single = m_siteLocation.Child(U8("__sdirlist"));
        // This URL is the base for the second list, so without it the single-version half can't be
        // gathered at all.
        if (m_singleFullsiteUrl.UTextWithFragment().IsEmpty())
            throw GatherURLFailure(U8("The parent named no single-version location for the many-version site"));
        try {
            // The compressed list is tried first and the plain one serves as fallback; whichever
            // form was not fetched is made locally, so both end up in the folder.
            GetURLUsingProperProtocolWithRetries(m_retryCount, m_retryDelaySeconds,
                                                 Resolve(m_singleFullsiteUrl, "__sdirlistc"), singleCompressed,
                                                 GetHTTPLocalURL());
            UncompressFile(singleCompressed, single);
        } catch (const GatherCancelled&) {
            // Without this the catch-all below would answer a stop request by starting another
            // download.
            throw;
        } catch (...) {
            GetURLUsingProperProtocolWithRetries(m_retryCount, m_retryDelaySeconds,
                                                 Resolve(m_singleFullsiteUrl, "__sdirlist"), single, GetHTTPLocalURL());
            CompressFile(single, singleCompressed);
        }
        STDFileList singleList(keepAllKnownTypes);
        FileListHeaderSet singleHeaders;
        ParseAndVerifyFileList(single, singleList, singleHeaders);
        // The folder's name and the commit both use list.version, so the two lists have to
        // describe the same version.
        if (list.version != singleList.version)
            ShowRequirementFailure("c/ProcessSiteGather", 320, "fileList.GetVersion() == singleFileList.GetVersion()");
        // Often finds its files in place, because the many-version differences and full archive
        // write into the site folder too. When the SHA-1 cache alone satisfied that pass, the
        // folder is still without them and the single-version sources fill it.
        ProcessSingleSite(singleList, singleHeaders);
        m_listingCache.Cleanup(content, m_request.siteID, m_options.GetNumVersionsToServe());
    }

    // Runs once the content has passed its checks and before the commit. The helper refers to the
    // list without owning it, which is enough for the length of this call.
    if (GatherURLInfo(m_request.url.Ref()).IsActionSite()) UpdateComputersRevokedCRL(GatheredActionSite(list), m_siteLocation);

    // What the version serves is on disk before the commit names it: the content was forced there as it was
    // loaded, but the lists and the locally made whole-site archive were not, and an archive left short by a
    // crash would never be made again (one exists). A crash before this leaves the version to be gathered again.
    SiteFileSync served;
    served.Add(m_siteLocation.Child(U8("__sdirlist")));
    if (many) served.Add(m_listingCache.FullSiteLocation(list.sourceVersions));
    served.Sync();

    m_state.SuccessfulSiteGather(m_request.siteID, U8("Gather successful."), list.version, list.sourceVersions,
                                 m_request.expectedVersionOrCRC, m_siteLocation);
}

// Builds the question to the parent from what the relay has and what it expects. For a site at
// version 7 that expects 8, "&ExpectedVersion=8" follows the site URL and the SHA-1 of the current
// many-version.
std::string SiteGatherContext::DirectoryRequestURL() const
{
    std::string url = Str(m_options.GetRelayUrl().UText());
    url += "?url=" + EncodeSiteURLParameter(Str(m_request.url.Ref()));
    url += "&ManyVersionSHA1=" + Str(ManyVersionToSHA1(m_request.currentManyVersion).Ref());
    bool expected = false;
    // An expected value of zero counts as no expectation. Otherwise one parameter is sent, named
    // after whether the number is a CRC or a plain version.
    if (m_request.expectedVersionOrCRC.IsPresent() && m_request.expectedVersionOrCRC.Value() != 0) {
        url += (m_request.expectedVersionOrCRC.IsCRC() ? "&ExpectedManyVersionCRC=" : "&ExpectedVersion=") +
               std::to_string(m_request.expectedVersionOrCRC.Value());
        expected = true;
    }
    // Sent only for a site never gathered, without a version or many-version of its own, and
    // without an expectation.
    if (!expected && m_request.currentVersion == 0 && m_request.currentManyVersion == ManyVersion())
        url += "&Expect404Flag=true";
    return url;
}

void SiteGatherContext::GetNewDirectoryListing(const FileLocation& target)
{
    const URL url(Ref(DirectoryRequestURL()));
    DirectoryHeaderHandler handler;
    handler.lastServerDate = "<trennavarmirror>";
    handler.clientVersion = m_request.currentVersion;
    handler.childVersion = std::max(m_request.requestedVersion, m_request.currentVersion);
    // The relay's own many-version is sent only if it strictly dominates the requested one. When
    // the two are equal or neither covers the other, the requested one goes out. The plain version
    // above is simply the larger: requested 5 and current 7 give 7.
    const ConstManyVersionRef sent = StrictlyDominates(m_request.currentManyVersion, m_request.requestedManyVersion)
                                         ? ConstManyVersionRef(m_request.currentManyVersion)
                                         : ConstManyVersionRef(m_request.requestedManyVersion);
    handler.clientManyVersion = HTTPText::Std(ConstData(ManyVersionToText(sent)));
    handler.clientValid = true;
    GetURLDirectoryUsingProperProtocol(url, target, handler);
    // An empty answer carries no list to parse, so it counts as nothing to gather rather than as a
    // failure.
    if (handler.contentLength == 0) throw GatherFinishedEarly();
    // These four members steer the later downloads and may come back empty, which FetchSingleDiffs
    // and GetHTTPLocalURL allow for.
    m_httpLocalAddr = handler.GetHttpLocalAddrString(url);
    m_fullsiteUrl = URL(Ref(handler.GetFullsiteUrlString(url)));
    m_allDiffsUrl = URL(Ref(handler.GetAllDiffsUrlString(url)));
    m_singleFullsiteUrl = URL(Ref(handler.GetSingleFullsiteUrlString(url)));
}

void SiteGatherContext::ParseAndVerifyFileList(const FileLocation& file, STDFileList& list,
                                               FileListHeaderSet& headers) const
{
    ReadVerifiedSiteFileList(Str(m_request.url.Ref()), file, list, headers);
}

// Tries the sources from cheap to costly and lets VerifyContent alone decide after each, so a
// source needs to report nothing itself. The first check can already succeed when the many-version
// pass has filled the folder. Only a failure after the full archive ends the gather.
void SiteGatherContext::ProcessSingleSite(const STDFileList& list, const FileListHeaderSet& headers)
{
    FetchSingleDiffs(list, headers);
    if (!VerifyContent(list, false)) {
        LoadContentFromSingleDiff(list, headers);
        if (!VerifyContent(list, false)) {
            LoadContentFromSingleFullSite(list);
            if (!VerifyContent(list, false)) throw ExceptionPL(Ref(kUnableToGetContent));
        }
    }
    MakeFullSite(m_siteLocation.Child(U8("__fullsite")), m_siteLocation.Child(U8("__sdirlist")), true);
}

// Leaves compressed "__diffsite<version>" files in the site folder for LoadContentFromSingleDiff,
// and an "__alldiffs" archive beside them. It takes the parent's ready archive or, failing that,
// fetches the differences one by one and packs its own. Failures are swallowed because the full
// site can still serve; a cancellation is passed on.
void SiteGatherContext::FetchSingleDiffs(const STDFileList& list, const FileListHeaderSet& headers)
{
    const URL base = !m_singleFullsiteUrl.UTextWithFragment().IsEmpty()
                         ? m_singleFullsiteUrl
                         : URL(HTTPText::Ref(HTTPText::Std(headers.SiteDifferenceBaseURL())));
    const FileLocation allDiffs = m_siteLocation.Child(U8("__alldiffs"));
    const std::string differences = HTTPText::Std(headers.SiteDifferenceList());
    // Without a base and without the parent's local address the names are no URLs at all: fetching them would
    // only ask the resolver for hosts named "__alldiffs" and wait out the retries.
    const bool fetchable = !base.UTextWithFragment().IsEmpty() || !GetHTTPLocalURL().empty();
    try {
        if (!fetchable) throw GatherURLFailure(U8("No base for the site's differences"));
        GetURLUsingProperProtocolWithRetries(m_retryCount, m_retryDelaySeconds, Resolve(base, "__alldiffs"), allDiffs,
                                             GetHTTPLocalURL());
        const RemovedAtEnd unpacked(NewUnpackFolder(m_options));
        ReadArchive(allDiffs, unpacked.Location(), AllDifferencesLimit(list, differences));
        // The archive's members are plain, but differences lie compressed in the site folder, in
        // the same form as the single downloads below leave them.
        for (FileLoop loop(unpacked.Location(), U8(""), true); loop.Unfinished(); ++loop)
            if (IsPlainFile(*loop)) CompressFile(loop->Location(), m_siteLocation.Child(loop->Name().NameURef()));
        return;
    } catch (const GatherCancelled&) {
        // A stop must not be mistaken for a missing archive, which would start the downloads
        // below.
        throw;
    } catch (...) {
    }
    try {
        UnixPlatform::FileWritingPath path;
        path.OpenNewOrAsNew(allDiffs);
        ArchiveWriter writer(path, ArchiveWriter::compressed, ArchiveWriter::sizes32Bit, ArchiveWriter::defaultEncoding);
        for (std::size_t i = 0; i < differences.size(); ++i) {
            if (differences[i] != '1') continue;
            // Position i stands for version - 1 - i. At version 10 the marks "101" name
            // "__diffsite9" and "__diffsite7", and 8 is skipped.
            const std::string name = "__diffsite" + std::to_string(headers.version - 1 - uint32_t(i));
            // Checked only once a difference is really wanted: a list that marks none gets its
            // archive, without members, even when there is no base.
            if (!fetchable) throw GatherURLFailure(U8("No base for the site's differences"));
            const FileLocation fetched = m_siteLocation.Child(Ref(name));
            GetURLUsingProperProtocolWithRetries(m_retryCount, m_retryDelaySeconds, Resolve(base, name), fetched,
                                                 GetHTTPLocalURL());
            // The archive compresses its members itself, so each difference is unpacked to a
            // temporary file first and that file is added.
            const RemovedAtEnd plain(NewTemporaryFile(m_options));
            UncompressFile(fetched, plain.Location());
            writer.AddFile(plain.Location(), Ref(name), Instant::Now());
        }
        writer.End();
        path.Close();
    } catch (const GatherCancelled&) {
        try {
            ForceNonexistence(allDiffs);
        } catch (...) {
        }
        throw;
    } catch (...) {
        // A half-written archive must not stay under the name that stands for the full set. A
        // failure to remove it is ignored, since the gather can go on without the differences.
        try {
            ForceNonexistence(allDiffs);
        } catch (...) {
        }
    }
}

// Goes from the newest older version to the oldest and stops at the first difference that applies
// without an exception. A version whose folder is gone is passed over, and a failed one is logged
// before the next is tried. The caller's digest check decides whether the result is right.
void SiteGatherContext::LoadContentFromSingleDiff(const STDFileList& list, const FileListHeaderSet& headers)
{
    const std::string differences = HTTPText::Std(headers.SiteDifferenceList());
    const FileLocation content = m_options.GetContentLocation();
    for (std::size_t i = 0; i < differences.size(); ++i) {
        if (differences[i] != '1') continue;
        const uint32_t from = headers.version - 1 - uint32_t(i);
        try {
            const FileLocation older = MakeMirroredSiteLocation(content, m_request.siteID, from, ConstManyVersionRef());
            if (!Exists(older)) continue;
            UpdateSiteFromDiff(m_siteLocation.Child(Ref("__diffsite" + std::to_string(from))), older, m_siteLocation,
                               list);
            return;
        } catch (...) {
            Log("critical", "Unable to apply diffsite " + std::to_string(from) + ": " + Str(MakeDiagnosticMessage().Ref()));
        }
    }
}

void SiteGatherContext::UnpackFullSite(const FileLocation& archive, const STDFileList& list)
{
    // Bounded by what the listed files can need, with room for the records' own bytes.
    const uint64_t limit = ListedBytes(list) + uint64_t(list.Count() + 1) * 1024 + 65536;
    ReadArchive(archive, m_siteLocation, limit);
    std::set<std::string> listed;
    for (const STDFileItem& item : list.items) listed.insert(MirroredItemName(item));
    for (FileLoop loop(m_siteLocation, U8(""), true); loop.Unfinished(); ++loop) {
        const std::string name = FileNameOf(loop->Name());
        // Names starting with "__" are the relay's own lists, differences and archives, among them
        // the archive just unpacked; they must outlive this sweep of unlisted items.
        if (name.compare(0, 2, "__") == 0 || listed.count(name) != 0) continue;
        bool holdsListed = false;
        // The slash belongs to the comparison: folder "sub" is kept for "sub/a.txt" but not for
        // "subway/a.txt".
        for (const std::string& entry : listed) holdsListed = holdsListed || entry.compare(0, name.size() + 1, name + "/") == 0;
        if (holdsListed) continue;
        if (IsPlainFile(*loop))
            DeleteFile(loop->Location());
        else
            ForceDeleteRecursive(loop->Location());
    }
}

void SiteGatherContext::LoadContentFromSingleFullSite(const STDFileList& list)
{
    const URL url = !m_singleFullsiteUrl.UTextWithFragment().IsEmpty() ? m_singleFullsiteUrl : list.fullSiteURL;
    // Stored under the name that MakeFullSite looks for, so the downloaded archive is kept and
    // none has to be packed locally.
    const FileLocation archive = m_siteLocation.Child(U8("__fullsite"));
    GetURLUsingProperProtocolWithRetries(m_retryCount, m_retryDelaySeconds, url, archive, GetHTTPLocalURL());
    UnpackFullSite(archive, list);
}

// The same ladder as for a single-version site, but checked against the SHA-1 cache. Success
// therefore says nothing about the site folder, which can still lack the files.
void SiteGatherContext::ProcessManySite(const STDFileList& list, const FileListHeaderSet&)
{
    FetchManyDiffs(list);
    if (!VerifyContent(list, true)) {
        LoadContentFromManyDiff(list);
        if (!VerifyContent(list, true)) {
            LoadContentFromManyFullSite(list);
            if (!VerifyContent(list, true)) throw ExceptionPL(Ref(kUnableToGetContent));
        }
    }
    MakeFullSite(m_listingCache.FullSiteLocation(list.sourceVersions),
                 m_listingCache.FileListLocation(list.sourceVersions), false);
}

// Sets the parent's difference archives beside the cached lists, where LoadContentFromManyDiff
// looks for them. Whatever fails here ends the step quietly: archives already stored stay usable,
// and the full site can serve instead.
void SiteGatherContext::FetchManyDiffs(const STDFileList& list)
{
    try {
        const FileLocation allDiffs = m_listingCache.AllDiffsLocation(list.sourceVersions);
        GetURLUsingProperProtocolWithRetries(m_retryCount, m_retryDelaySeconds, m_allDiffsUrl, allDiffs, "");
        const RemovedAtEnd unpacked(NewUnpackFolder(m_options));
        ReadArchive(allDiffs, unpacked.Location(), ManyVersionAllDifferencesLimit(list, m_options));
        const FileLocation folder = allDiffs.Parent();
        for (FileLoop loop(unpacked.Location(), U8(""), true); loop.Unfinished(); ++loop) {
            if (!IsPlainFile(*loop)) continue;
            const std::string name = FileNameOf(loop->Name());
            std::string lower = name;
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (lower == "__alldiffs") continue;
            const FileLocation target = folder.Child(Ref(name));
            // A difference archive already in the cache is kept and not written again.
            if (!Exists(target)) CompressFile(loop->Location(), target);
        }
    } catch (...) {
    }
}

// Pairs each older cached list with the new one and applies the difference archive between them,
// if there is one, until one yields every file. An incomplete attempt is not wasted: the files it
// did produce stay in the SHA-1 cache and are found there by the next.
void SiteGatherContext::LoadContentFromManyDiff(const STDFileList& list)
{
    const FileLocation newListFile = m_listingCache.FileListLocation(list.sourceVersions);
    STDFileList newList(keepAllKnownTypes);
    ReadSTDFileList(newListFile, 0, newList);
    for (FileLoop loop(newListFile.Parent(), U8("__mdirlist_*"), true); loop.Unfinished(); ++loop) {
        // The pattern also matches the new version's own list, which must not serve as its own
        // starting point.
        if (!IsPlainFile(*loop) || loop->Location().Compare(newListFile) == 0) continue;
        STDFileList oldList(keepAllKnownTypes);
        ReadSTDFileList(loop->Location(), 0, oldList);
        const FileLocation diff = m_listingCache.DiffSiteLocation(oldList.sourceVersions, newList.sourceVersions);
        if (Exists(diff) && ApplyManyDiffFile(diff, oldList, newList)) return;
    }
}

// Looks for each listed file in three places in turn: the SHA-1 cache, a whole copy in the
// archive, and a "__dif_" file applied to the cached old version. A file found is put into the
// site folder, and into the cache if it wasn't there.
bool SiteGatherContext::ApplyManyDiffFile(const FileLocation& diffArchive, const STDFileList& oldList,
                                          const STDFileList& newList)
{
    const RemovedAtEnd unpacked(NewUnpackFolder(m_options));
    ReadArchive(diffArchive, unpacked.Location(), DifferenceFileLimit(newList));
    bool result = true;
    for (const STDFileItem& item : newList.items) {
        const FileLocation cached = m_sha1Cache.Lookup(item);
        const FileLocation dest = MakeSafeSubLocation(m_siteLocation, Ref(MirroredItemName(item)));
        // A cached file is taken here without a new digest; ProcessManySite verifies the cache
        // afterwards.
        if (Exists(cached)) {
            ForceCopyFile(cached, dest);
            continue;
        }
        // This path has two uses: a whole file from the archive is looked for here, and a rebuilt
        // file is written here below. Either way it vanishes with the unpack folder, so a good one
        // has to be copied out.
        const FileLocation whole = MakeSafeSubLocation(unpacked.Location(), item.fileName.NameURef());
        const OpenSSLHashValue* expected = BestHash(m_hashAlgorithms, item);
        if (expected == nullptr) throw NoValidHashAlgorithm();
        if (Exists(whole) && DigestMatches(whole, *expected)) {
            ForceCopyFile(whole, cached);
            ForceCopyFile(whole, dest);
            continue;
        }
        const STDFileItem* old = oldList.FindByName(item.fileName, U8(""));
        if (old != nullptr) {
            const FileLocation difference =
                unpacked.Location().Child(Ref("__dif_" + FileNameOf(item.fileName)));
            const FileLocation oldCached = m_sha1Cache.Lookup(*old);
            if (Exists(difference) && Exists(oldCached)) {
                try {
                    // The difference's commands applied to the cached old file, written as the new one.
                    {
                        FileReadingPath oldPath(oldCached, false);
                        FileReader reference(oldPath, 0);
                        UnixPlatform::FileWritingPath out;
                        out.OpenNewOrAsNew(whole);
                        FileDataSink sink;
                        DifferenceExpander expander(reference, sink(out, 0));
                        DifferenceMaker commands(expander);
                        ReadFile(difference, commands, 0, nullptr);
                        // Closed before the digest is taken, so that the finished file is what
                        // gets read back.
                        out.Close();
                    }
                    // Shows that the difference fitted the old file. On a mismatch, as after an
                    // exception, nothing is copied and the file is reported as not found.
                    if (DigestMatches(whole, *expected)) {
                        ForceCopyFile(whole, cached);
                        ForceCopyFile(whole, dest);
                        continue;
                    }
                } catch (const std::exception&) {
                }
            }
        }
        Log("critical", "Unable to find file \"" + PathOf(dest) + "\" in diffsite \"" + PathOf(diffArchive) + "\"");
        // The loop goes on after a miss, so that the cache gains as many files as this archive can
        // give.
        result = false;
    }
    return result;
}

void SiteGatherContext::LoadContentFromManyFullSite(const STDFileList& list)
{
    const FileLocation archive = m_siteLocation.Child(U8("__fullsite"));
    GetURLUsingProperProtocolWithRetries(m_retryCount, m_retryDelaySeconds, m_fullsiteUrl, archive, "");
    UnpackFullSite(archive, list);
    // The check that follows reads the SHA-1 cache, not the site folder. Without this step it
    // would fail although the right files had just been unpacked.
    m_sha1Cache.AddFiles(m_siteLocation);
}

// True only if every listed file exists and matches its best allowed hash; a list without items
// passes. Files with a wrong digest are collected during the pass and deleted after it.
bool SiteGatherContext::VerifyContent(const STDFileList& list, bool fromSha1Cache)
{
    std::vector<FileLocation> corrupted;
    for (const STDFileItem& item : list.items) {
        const FileLocation file = fromSha1Cache ? m_sha1Cache.Lookup(item)
                                                : MakeSafeSubLocation(m_siteLocation, Ref(MirroredItemName(item)));
        // One missing file settles the answer, so the remaining files are not hashed.
        if (!Exists(file)) return false;
        const OpenSSLHashValue* expected = BestHash(m_hashAlgorithms, item);
        // An item without an allowed hash can't be proven right and fails the check, where
        // ApplyManyDiffFile throws for the same case.
        if (expected == nullptr) return false;
        if (!DigestMatches(file, *expected)) corrupted.push_back(file);
    }
    if (corrupted.empty()) return true;
    std::sort(corrupted.begin(), corrupted.end(),
              [](const FileLocation& a, const FileLocation& b) { return a.Compare(b) < 0; });
    Log("debug", "Removing corrupted files: ");
    for (const FileLocation& file : corrupted) {
        Log("debug", PathOf(file));
        // The deletion matters most for the cache, since ApplyManyDiffFile takes a cached file as
        // it stands. A damaged one left there would be copied again instead of being replaced.
        DeleteFile(file);
    }
    return false;
}

void SiteGatherContext::MakeFullSite(const FileLocation& archive, const FileLocation& listFile,
                                     bool fromSiteFolder) const
{
    // An archive under this name is taken as complete and never rebuilt, which is why the new one
    // gets its name only when finished.
    if (Exists(archive)) return;
    // The stored list's entries go into the archive as the list is read: no second list of the whole site is
    // held beside the one being gathered. The entries kept are those of a list of all known types.
    class Packer : public FileListReceiver {
    public:
        Packer(const SiteGatherContext& context, ArchiveWriter& writer, bool fromSiteFolder)
            : m_context(context), m_writer(writer), m_fromSiteFolder(fromSiteFolder)
        {
        }
        void Start(const FileListHeaderSet&) override {}
        void ReceiveFileListEntry(const STDFileItem& item) override
        {
            const UStringRef<UTF8> type = item.type.Ref();
            if (type != STDFileItem::ClientFileType() && type != STDFileItem::NonClientFileType() &&
                type != STDFileItem::NonClientFilePathType())
                return;
            // The same naming rule as in UnpackFullSite, so whoever unpacks the archive finds its
            // members under the names the list implies.
            const std::string name = MirroredItemName(item);
            // The single-version archive is packed from the site folder. The many-version one is
            // packed from the SHA-1 cache, the place its files were verified in.
            const FileLocation source = m_fromSiteFolder ? MakeSafeSubLocation(m_context.m_siteLocation, Ref(name))
                                                         : m_context.m_sha1Cache.Lookup(item);
            m_writer.AddFile(source, Ref(name), item.modified);
        }
        void ReceiveEnd() override {}

    private:
        const SiteGatherContext& m_context;
        ArchiveWriter& m_writer;
        bool m_fromSiteFolder;
    };

    // Built in the archive's own folder, so that the final move stays within one file system and
    // is a mere rename. After the move nothing is left at this location to remove; after an
    // exception the guard clears the partial file.
    const RemovedAtEnd building(LocationForTemporaryFile(archive.Parent()));
    {
        UnixPlatform::FileWritingPath path;
        path.OpenNewOrAsNew(building.Location());
        ArchiveWriter writer(path, ArchiveWriter::compressed, ArchiveWriter::sizes32Bit, ArchiveWriter::defaultEncoding);
        Packer packer(*this, writer, fromSiteFolder);
        ReadFileList(listFile, packer);
        writer.End();
        path.Close();
    }
    // Children may fetch it as soon as it has its name: it appears whole.
    MoveFile(building.Location(), archive);
}

std::string SiteGatherContext::GetHTTPLocalURL() const
{
    // The parent's local address is handed out only while no single-version full-site URL is
    // known; with one, downloads get an empty text.
    return m_singleFullsiteUrl.UTextWithFragment().IsEmpty() ? m_httpLocalAddr : std::string();
}

// Makes retries + 1 attempts and doubles the pause each time. With 3 retries and 10 seconds there
// are up to four attempts, with pauses of 10, 20 and 40 seconds between them. The last attempt
// runs without a handler, so its failure reaches the caller unchanged.
void SiteGatherContext::GetURLUsingProperProtocolWithRetries(uint32_t retries, uint32_t delaySeconds, const URL& url,
                                                             const FileLocation& target, const std::string& localURL)
{
    if (retries == 0) {
        GetURLUsingProperProtocol(url, target, localURL);
        return;
    }
    int32_t code = 0;
    try {
        GetURLUsingProperProtocol(url, target, localURL);
        return;
    } catch (const GatherURLFailure& failure) {
        // Repeating the request would not help with these codes, so the failure goes straight to
        // the caller, who may have another source.
        if (!IsRetriedCode(failure.curlCode)) throw GatherURLFailure(failure);
        code = failure.curlCode;
    }
    // The pause sits outside the handler, so the failure is done with before the wait starts. A
    // stop during the pause ends the gather at once instead of using up the remaining attempts.
    if (RetryWait()(m_stop, delaySeconds)) throw GatherCancelled();
    Log("debug", "cURL error code : " + std::to_string(code) + ". Retrying Get of URL " +
                     Str(url.UTextWithFragment()) + " after an interval of " + std::to_string(delaySeconds) +
                     " seconds");
    GetURLUsingProperProtocolWithRetries(retries - 1, delaySeconds * 2, url, target, localURL);
}

void SiteGatherContext::GetURLUsingProperProtocol(const URL& url, const FileLocation& target,
                                                  const std::string& localURL)
{
    const HTTPRequestOptions options;
    GetURL(url, target, Ref(localURL), m_stop, m_requester, options);
}

void SiteGatherContext::GetURLDirectoryUsingProperProtocol(const URL& url, const FileLocation& target,
                                                           HeaderHandler& handler)
{
    const HTTPRequestOptions options;
    GetURLDirectory(url, target, handler, m_stop, m_requester, options);
}
