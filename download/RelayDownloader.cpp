#include "download/RelayDownloader.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <iterator>
#include <string>

#include "download/DownloadRequestText.h"
#include "download/DownloadSourceLoop.h"
#include "download/DownloadState.h"
#include "download/DownloadWhitelist.h"
#include "download/RelayDownloadHttpHandler.h"
#include "formats/URLInfo.h"
#include "http/client/HttpHandler.h"
#include "http/client/RelayUpstreamHooks.h"
#include "http/client/UnexpectedHTTPResponse.h"
#include "http/server/HTTPText.h"
#include "http/server/plugin/HttpHandlerResponseReceiver.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileOperations.h"
#include "platform/FileLoop.h"
#include "platform/TemporaryFiles.h"
#include "settings/InstallDirectories.h"
#include "settings/SettingValueFunctions.h"

namespace {

std::string Path(const FileLocation& location) { return HTTPText::Std(location.PathRef()); }

std::string TargetText(const DownloadRequestTarget& target) { return HTTPText::Std(DownloadRequestTargetToText(target).Ref()); }

struct stat StatOf(const FileLocation& location, bool& exists)
{
    struct stat info {};
    exists = ::stat(Path(location).c_str(), &info) == 0;
    return info;
}

bool IsRegularFile(const FileLocation& location)
{
    bool exists = false;
    const struct stat info = StatOf(location, exists);
    return exists && S_ISREG(info.st_mode);
}

bool IsFolder(const FileLocation& location)
{
    bool exists = false;
    const struct stat info = StatOf(location, exists);
    return exists && S_ISDIR(info.st_mode);
}

// 0 when the file does not exist: a fresh download.
uint64_t LengthOf(const FileLocation& location)
{
    bool exists = false;
    const struct stat info = StatOf(location, exists);
    return exists ? static_cast<uint64_t>(info.st_size) : 0;
}

void Debug(const std::string& line)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << HTTPText::Ref(line);
}

void Critical(const std::string& line)
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << HTTPText::Ref(line);
}

std::string Diagnostic() { return HTTPText::Std(MakeDiagnosticMessage().Ref()); }

std::string SettingText(const char* name)
{
    AutoUString<UTF8> value;
    bool found = false;
    const std::string key(name);
    if (!GetSettingValueString(HTTPText::Ref(key), value, found) || !found)
        return std::string();
    return HTTPText::Std(value.Ref());
}

void AppendFile(std::ofstream& out, const FileLocation& file, bool lineFeed)
{
    std::ifstream in(Path(file), std::ios::binary);
    if (!in)
        throw ExceptionPL(HTTPText::Ref("Cannot read " + Path(file)));
    out << in.rdbuf();
    if (lineFeed)
        out << '\n';
    if (!out)
        throw ExceptionPL(HTTPText::Ref("Cannot write the ca bundle"));
}

// The certificate files of a folder, in the directory loop's order; a failure ends the folder.
bool AppendFolder(std::ofstream& out, const FileLocation& folder, const char* failure)
{
    bool added = false;
    try {
        for (FileLoop loop(folder, U8(""), true); loop.HasEntries(); ++loop) {
            const FileLocation& entry = loop.Item().Location();
            if (!IsRegularFile(entry))
                continue;
            const std::string name = Path(entry);
            const bool crt = name.size() > 4 && name.compare(name.size() - 4, 4, ".crt") == 0;
            const bool pem = name.size() > 4 && name.compare(name.size() - 4, 4, ".pem") == 0;
            if (!crt && !pem)
                continue;
            AppendFile(out, entry, true);
            added = true;
            Debug("Added " + name + " to the ca bundle");
        }
    } catch (...) {
        Critical(failure + Path(folder));
    }
    return added;
}

// An empty whitelist lets every URL through.
class WhitelistFile {
public:
    explicit WhitelistFile(const FileLocation& file) { m_list.AddFile(file); }
    bool Passes(const URL& url) const { return m_list.Size() == 0 || m_list.Passes(url); }

private:
    DownloadWhitelist m_list;
};

}  // namespace

RelayDownloader::RelayDownloader(const DownloadSettingsProvider& settings, ServiceDownloadManager& manager,
                                 const HTTPRequester& parent)
    : m_settings(settings), m_manager(manager), m_parent(parent)
{
}

void RelayDownloader::StartDownload(const DownloadRequestTarget& target, const FileLocation& progressFile,
                                    ThreadGroup& threads, ThreadInterruptor& stop)
{
    if (FetchFromHashIndex(target, progressFile)) {
        m_manager.DownloadSuccessful(target, NullOr<OpenSSLHashValue>());
        return;
    }
    const DownloadRequestTarget copy = target;
    const FileLocation file = progressFile;
    CreateThread(threads, [this, copy, file, &stop] { DownloadAsync(copy, file, stop); });
}

// Only the first hash is asked for; any failure (lookup or copy) makes the target go to its sources.
bool RelayDownloader::FetchFromHashIndex(const DownloadRequestTarget& target, const FileLocation& progressFile)
{
    if (m_hashIndex == nullptr) return false;
    try {
        NullOr<FileLocation> found;
        if (!target.GetHashes().empty()) found = m_hashIndex->GetHash(target.GetHashes().front());
        if (found.IsNull() && !target.GetURL().IsNull()) found = m_hashIndex->GetURL(target.GetURL().Value());
        if (found.IsNull()) return false;
        ForceCopyFile(found.Value(), progressFile);
        return true;
    } catch (...) {
        return false;
    }
}

bool RelayDownloader::RelayMustCheckActiveDownloadSize() const { return m_manager.ActiveDownloadsMaximum() != 0; }

bool RelayDownloader::RelayMustCheckActiveDownloadSize(const DownloadRequestTarget& target) const
{
    return RelayMustCheckActiveDownloadSize() && (target.IsIndexed() || target.IsDynamic());
}

bool RelayDownloader::RelayMustCheckActiveDownloadSizeFromInternet(const DownloadRequestTarget& target) const
{
    return RelayMustCheckActiveDownloadSize() && target.IsIndexed() && !target.GetRetrievedSize().IsNull() &&
           m_settings.DownloadFromInternet();
}

bool RelayDownloader::TryReserve(const DownloadRequestTarget& target, uint64_t bytes, std::string& refusal)
{
    AutoMutexAquisition lock(m_manager.BudgetMutex());
    if (!m_manager.CheckActiveDownlodsSize(bytes)) {
        const uint64_t size = m_manager.ActiveDownloadsSize();
        const uint64_t maximum = m_manager.ActiveDownloadsMaximum();
        refusal = "Download {" + TargetText(target) +
                  "} not allowed, not enough space in ActiveDownloads folder ( downloading file size: " +
                  std::to_string(bytes) + ", ActiveDownloads size: " + std::to_string(size) +
                  ", free space: " + std::to_string(maximum > size ? maximum - size : 0) + " )";
        return false;
    }
    m_manager.AddActiveDownloadsSize(bytes);
    Debug("Start downloading {" + TargetText(target) + "} current ActiveDownloads size " +
          std::to_string(m_manager.ActiveDownloadsSize()));
    return true;
}

void RelayDownloader::Release(const DownloadRequestTarget& target, uint64_t bytes)
{
    AutoMutexAquisition lock(m_manager.BudgetMutex());
    m_manager.SubtractActiveDownloadsSize(bytes);
    Debug("Stop downloading {" + TargetText(target) + "} current ActiveDownloads size " +
          std::to_string(m_manager.ActiveDownloadsSize()));
}

void RelayDownloader::DownloadAsync(DownloadRequestTarget target, const FileLocation& progressFile,
                                    const Interruptor& stop)
{
    NullOr<DownloadError> error;
    // The parent source was tried and could not be reached: the manager tries again soon, not after the retry
    // interval meant for what the parent answered.
    bool parentGaveNoAnswer = false;
    try {
        DownloadState state(m_settings);
        // The one setting, not the parent's whole configuration (a dozen settings reads and the proxy password's
        // care), for every download.
        const CopiedUString<UTF8> parentHost = ReadLocalClientParentURLText();
        NullOr<URL> parentURL;
        if (parentHost.Ref().SizeInUnits() != 0)
            parentURL = URL(parentHost.Ref());
        const FileLocation budgetFile = m_settings.ProgressFileLocation(target);
        // A dynamic target's own URL must pass the whitelist when the file holds any filter.
        WhitelistFile whitelist(m_settings.DownloadWhitelistLocation());
        for (DownloadSourceLoop sources(target, m_settings, parentURL); !sources.done;) {
            stop.ThrowOnStopRequest();
            bool reservedUpFront = false;
            if (RelayMustCheckActiveDownloadSize(target)) {
                if (!target.GetSize().IsNull()) {
                    const uint64_t have = LengthOf(budgetFile);
                    const uint64_t size = target.GetSize().Value();
                    const uint64_t toCome = size > have ? size - have : 0;
                    std::string refusal;
                    if (!TryReserve(target, toCome, refusal)) {
                        m_manager.DownloadFailed(target, DownloadError(DownloadError::ActiveDownloadsNoSpace,
                                                                       HTTPText::Ref(refusal)));
                        return;
                    }
                    reservedUpFront = true;
                } else if (m_settings.DownloadFromParent() && !m_settings.DownloadFromInternet()) {
                    m_manager.DownloadFailed(
                        target, DownloadError(DownloadError::Generic,
                                              HTTPText::Ref("Download {" + TargetText(target) +
                                                   "} not started. Failure in retrieving the file size when the "
                                                   "_KIVRelay_Download_ActiveDownloadsMaxSizeMB is set")));
                    return;
                } else if (m_settings.DownloadFromInternet() && IsParentUrl(sources.currentURL)) {
                    ++sources;
                    continue;
                }
            }
            if (target.IsDynamic() && !whitelist.Passes(sources.currentURL) && !target.GetURL().IsNull() &&
                HTTPText::Std(sources.currentURL.UTextWithFragment()) == HTTPText::Std(target.GetURL().Value().UTextWithFragment())) {
                error = DownloadError(DownloadError::DownloadWhitelistFailure,
                                      HTTPText::Ref("Download {" + TargetText(target) + "} not allowed, the URL " +
                                           HTTPText::Std(sources.currentURL.UTextWithFragment()) +
                                           " does not pass the download whitelist"));
                if (reservedUpFront) {
                    const uint64_t size = target.GetSize().Value();
                    const uint64_t have = LengthOf(budgetFile);
                    Release(target, size > have ? size - have : 0);
                }
                ++sources;
                continue;
            }
            // What the attempt's own size probe reserved, so that a refusal there gives nothing back.
            bool probeReserved = false;
            try {
                const NullOr<OpenSSLHashValue> hash =
                    TryDownload(target, sources.currentURL, progressFile, state, error, probeReserved, stop);
                m_manager.DownloadSuccessful(target, hash);
                return;
            } catch (...) {
                if (error.IsNull())
                    error = DownloadError(DownloadError::Generic, HTTPText::Ref(Diagnostic()));
                if (CaughtFailureIsNoAnswer()) {
                    try {
                        parentGaveNoAnswer |= IsParentUrl(sources.currentURL);
                    } catch (...) {
                    }
                }
                // Only what did not arrive goes back: the bytes the attempt left in the progress file stay there
                // for the next attempt to resume from, and stay counted until the file is completed or deleted.
                const uint64_t haveAfter = LengthOf(budgetFile);
                if (reservedUpFront) {
                    const uint64_t size = target.GetSize().Value();
                    Release(target, size > haveAfter ? size - haveAfter : 0);
                } else if (RelayMustCheckActiveDownloadSizeFromInternet(target) && probeReserved) {
                    const uint64_t size = target.GetRetrievedSize().Value();
                    Release(target, size > haveAfter ? size - haveAfter : 0);
                }
                ++sources;
            }
        }
        if (error.IsNull())
            error = DownloadError(DownloadError::Generic, U8("Unknown failure"));
        if (parentGaveNoAnswer)
            m_manager.DownloadFailedWithoutAnswer(target, error.Value());
        else
            m_manager.DownloadFailed(target, error.Value());
    } catch (const StopRequest&) {
        m_manager.DownloadInterrupted(target);
    } catch (...) {
        m_manager.DownloadFailed(target, DownloadError(DownloadError::Generic, HTTPText::Ref(Diagnostic())));
    }
}

NullOr<OpenSSLHashValue> RelayDownloader::TryDownload(DownloadRequestTarget& target, const URL& source,
                                                      const FileLocation& progressFile, DownloadState& state,
                                                      NullOr<DownloadError>& error, bool& probeReserved,
                                                      const Interruptor& stop)
{
    const URLInfo info(source);
    std::string scheme = HTTPText::Std(info.Scheme());
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the transfer engine's protocols; anything else (a "file:" URL among them) is no download source.
    if (scheme != "http" && scheme != "https")
        throw ExceptionPL(HTTPText::Ref("Unsupported download URL scheme: " + HTTPText::Std(source.UTextWithFragment())));

    const uint64_t resumeOffset = LengthOf(progressFile);
    RelayDownloadHttpHandler handler(target, source, progressFile, state, stop, resumeOffset);
    HttpHandlerResponseReceiver receiver(handler);

    HTTPRequestOptions options;
    options.inactivityTimeout = m_settings.InactivityTimeout();
    const std::string range = std::to_string(resumeOffset) + "-";
    options.range = HTTPText::Ref(range);
    options.interruptor = &stop;
    // Fewer, larger socket reads for what may be a large file.
    options.receiveBufferSize = 524288;

    std::optional<TemporaryFileLocation> bundle;
    if (!IsParentUrl(handler.GetURL())) {
        if (AllowUntrustedSites()) {
            Debug("Download from untrusted sites enabled");
            // Without TLS checks only the digest vouches for the file: a target without one is not fetched so.
            const bool hasDigest = !target.GetHashes().empty() && target.GetHashes().front().HasData();
            if (!hasDigest)
                throw ExceptionPL(HTTPText::Ref("Download {" + TargetText(target) +
                                       "} has no hash; not fetched from an untrusted site"));
            Critical("Download from untrusted sites enabled: no TLS verification for " +
                     HTTPText::Std(source.UTextWithFragment()));
            options.verifyPeer = false;
            options.verifyHost = false;
        } else {
            bundle.emplace();
            const FileLocation caCert = GetCaCertPath(bundle->Location());
            Debug("caCert path: " + Path(caCert));
            options.trustedCertificateFile = caCert;
            options.verifyPeer = true;
            options.verifyHost = true;
            options.verifyCallback = nullptr;
            options.verifyCallbackArgument = nullptr;
        }
    }

    if (RelayMustCheckActiveDownloadSize(target) && target.GetSize().IsNull() && m_settings.DownloadFromInternet()) {
        HttpHandler head(source);
        try {
            HttpHandlerResponseReceiver headReceiver(head);
            m_parent.Head(source, headReceiver, HTTPHeaders(), NullOrConstRef<Interruptor>(stop), false, options);
            Debug("Retrieved size of file " + HTTPText::Std(source.UTextWithFragment()) + " = " +
                  std::to_string(head.contentLength) + " bytes");
        } catch (...) {
            Debug("Error in retrieving size of file {" + TargetText(target) + "} due to " + Diagnostic());
        }
        const uint64_t length = head.lengthKnown ? head.contentLength : 0;
        if (length == 0) {
            Debug("Impossible to retrieve the size of file {" + TargetText(target) +
                  "}, the check of the ActiveDownloads size will not be performed");
        } else {
            target.SetRetrievedSize(length);
            // What is already on disk needs no room.
            std::string refusal;
            if (!TryReserve(target, length > resumeOffset ? length - resumeOffset : 0, refusal)) {
                error = DownloadError(DownloadError::ActiveDownloadsNoSpace, HTTPText::Ref(refusal));
                throw ExceptionPL(HTTPText::Ref(refusal));
            }
            probeReserved = true;
        }
    }

    try {
        m_parent.Get(source, receiver, HTTPHeaders(), NullOrConstRef<Interruptor>(stop), false, options);
    } catch (const UnexpectedHTTPResponse& e) {
        if (e.StatusCode() != 507)
            throw;
        const std::string message = "Download {" + TargetText(target) +
                                    "} not allowed, not enough space in the ActiveDownloads folder of the parent.";
        error = DownloadError(DownloadError::ActiveDownloadsNoSpace, HTTPText::Ref(message));
        throw ExceptionPL(HTTPText::Ref(message));
    }
    return handler.GetIncrementalHash();
}

bool RelayDownloader::IsParentUrl(const URL& url) const
{
    const URL parentURL(ReadLocalClientParentURLText().Ref());
    const URLInfo info(url);
    const URLInfo parentInfo(parentURL);
    if (info.HasAuthority() && parentInfo.HasAuthority() && info.Authority().UText() == parentInfo.Authority().UText())
        return true;
    return info.HasAuthority() && info.UHost() == U8("127.0.0.1");
}

bool RelayDownloader::AllowUntrustedSites()
{
    bool allow = false;
    GetSettingValueBoolean(U8("_KIVRelay_Download_UntrustedSites"), allow, false);
    return allow;
}

FileLocation RelayDownloader::GetAppCaCertPath() { return StorageDirectory().Child(U8("TrustedDownloadCerts")); }

void RelayDownloader::SetGatheredSiteFolder(GatheredSiteFolder folder)
{
    std::lock_guard<std::mutex> lock(m_gatheredMutex);
    m_gatheredSiteFolder = std::move(folder);
}

NullOr<FileLocation> RelayDownloader::GatheredBundle(const char* gatherURLSetting) const
{
    const std::string gatherURL = SettingText(gatherURLSetting);
    if (gatherURL.empty())
        return NullOr<FileLocation>();
    try {
        const URL url(HTTPText::Ref(gatherURL));
        FileLocation folder;
        {
            // Held across the lookup: the relay body's reset waits for it, so the gather state outlives it.
            std::lock_guard<std::mutex> lock(m_gatheredMutex);
            if (!m_gatheredSiteFolder)
                return NullOr<FileLocation>();
            folder = m_gatheredSiteFolder(url);
        }
        if (folder.IsEmpty() || !IsFolder(folder))
            return NullOr<FileLocation>();
        const FileLocation candidate = folder.Child(U8("ca-bundle.crt"));
        if (IsRegularFile(candidate))
            return NullOr<FileLocation>(candidate);
    } catch (...) {
        // A gather URL that does not parse, or a site the gather state cannot answer for: not gathered.
    }
    return NullOr<FileLocation>();
}

FileLocation RelayDownloader::GetDefaultCaCertPath() const
{
    // The relay's own gathered copies first (by the sites' gather URLs, settings empty by default), then the
    // client's copies (by the sites' folder names, also settings); without any, the system's bundle stands in.
    for (const char* setting : {"_KIVRelay_Download_TestSiteGatherURL", "_KIVRelay_Download_SupportSiteGatherURL"}) {
        const NullOr<FileLocation> gathered = GatheredBundle(setting);
        if (!gathered.IsNull())
            return gathered.Value();
    }
    const std::string testSite = SettingText("_KIVRelay_Download_TestSiteName");
    const std::string supportSite = SettingText("_KIVRelay_Download_SupportSiteName");
    try {
        const FileLocation data = ClientStorageDirectory().Child(U8("__KIVData"));
        if (!testSite.empty()) {
            const FileLocation candidate = data.Child(HTTPText::Ref(testSite)).Child(U8("ca-bundle.crt"));
            if (IsRegularFile(candidate))
                return candidate;
        }
        if (!supportSite.empty()) {
            const FileLocation candidate = data.Child(HTTPText::Ref(supportSite)).Child(U8("ca-bundle.crt"));
            if (IsRegularFile(candidate))
                return candidate;
        }
    } catch (...) {
    }
    return FileLocation(U8("/etc/ssl/certs/ca-certificates.crt"));
}

FileLocation RelayDownloader::GetCaCertPath(const FileLocation& bundle) const
{
    const FileLocation defaultBundle = GetDefaultCaCertPath();
    bool ignoreDefault = false;
    GetSettingValueBoolean(U8("_KIVRelay_Download_IgnoreDefaultCaCerts"), ignoreDefault, false);
    bool added = false;
    if (IsRegularFile(bundle)) {
        std::ofstream out(Path(bundle), std::ios::binary | std::ios::in | std::ios::out);
        // Without a storage directory there is no administrator's folder to read.
        NullOr<FileLocation> appCerts;
        try {
            appCerts = GetAppCaCertPath();
        } catch (...) {
        }
        if (!appCerts.IsNull() && IsFolder(appCerts.Value()))
            added |= AppendFolder(out, appCerts.Value(), "Error in copying app certificates from: ");
        const std::string directory = SettingText("_KIVRelay_Download_CaCertDirectory");
        if (!directory.empty() && IsFolder(FileLocation(HTTPText::Ref(directory))))
            added |= AppendFolder(out, FileLocation(HTTPText::Ref(directory)), "Error in copying custom certificates from: ");
        const std::string single = SettingText("_KIVRelay_Download_CaCertPath");
        if (!single.empty() && IsRegularFile(FileLocation(HTTPText::Ref(single)))) {
            Debug("_KIVRelay_Download_CaCertPath is set to: " + single +
                  ". The _KIVRelay_Download_CaCertPath setting is deprecated, it is recommended to replace it "
                  "with the _KIVRelay_Download_CaCertDirectory setting");
            try {
                AppendFile(out, FileLocation(HTTPText::Ref(single)), true);
                added = true;
                Debug("Added " + single + " to the ca bundle");
            } catch (...) {
                Critical("Error in copying custom certificate file set in _KIVRelay_Download_CaCertPath from: " +
                         single);
            }
        }
        if (added && !ignoreDefault) {
            try {
                AppendFile(out, defaultBundle, false);
                Debug("Added " + Path(defaultBundle) + " to the ca bundle");
            } catch (...) {
                Critical("Error in copying default certificates from: " + Path(defaultBundle));
            }
        }
    }
    if (!added && !ignoreDefault)
        return defaultBundle;
    return bundle;
}
