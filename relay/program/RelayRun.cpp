// The relay body: the start-up checks, the object graph, the task schedule, the server and the shut-down.

#include <sqlite3.h>
#include <sys/resource.h>

#include <curl/curlver.h>

#include <memory>
#include <optional>
#include <string>

#include "crypto/OpenSSLInitialization.h"
#include "formats/URLBuilder.h"
#include "download/DownloadCache.h"
#include "download/DownloadState.h"
#include "download/RelayDownloader.h"
#include "download/RelayUpstreamDownloadRequester.h"
#include "download/ServiceDownloadManager.h"
#include "downloadplugins/DownloadVerification.h"
#include "downloadplugins/HashIndex.h"
#include "http/client/ParentRelayConfiguration.h"
#include "http/client/RelayHTTPRequester.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherCGI.h"
#include "gather/SiteVersionQueries.h"
#include "gather/URLToGatherIDMap.h"
#include "http/config/TLSCipherList.h"
#include "http/server/static/ConnectivityTestFile.h"
#include "http/server/HTTPText.h"
#include "logging/RelayTaskSchedulerHooks.h"
#include "http/server/static/StaticPathRefusal.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "notify/IncomingNotificationQueue.h"
#include "notify/OutgoingNotificationQueue.h"
#include "notify/PersistentConnectionRegistry.h"
#include "plugins/FastQuestionRemovalTask.h"
#include "plugins/PostFastResultsForwarder.h"
#include "plugins/RelayStatusMap.h"
#include "plugins/RelayStatusTask.h"
#include "platform/FileErrors.h"
#include "platform/FileOperations.h"
#include "platform/TaskScheduler.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/LegacyRegistrationList.h"
#include "registration/ParentURLs.h"
#include "registration/RelayRegistrationList.h"
#include "relay/KIVRelay.h"
#include "relay/PlatformInitialization.h"
#include "relay/ServiceType.h"
#include "relay/StopCommand.h"
#include "relay/program/RelayHTTPServer.h"
#include "relay/program/RelayHTTPServerRun.h"
#include "relay/program/OutgoingDownloadPings.h"
#include "relay/program/GatherStandIns.h"
#include "relay/program/LowFrequencyTasks.h"
#include "relay/program/MemoryGiveBack.h"
#include "relay/program/OutgoingSiteChanges.h"
#include "relay/program/RelayHealthCheck.h"
#include "relay/program/RelayServerPlugins.h"
#include "relay/program/MailboxDirectoryAdapter.h"
#include "relay/program/ParentNotificationAdapter.h"
#include "relay/program/RelayRegistrationNeighbours.h"
#include "relay/program/RelayDownloadWiring.h"
#include "relay/program/RelayHooks.h"
#include "relay/program/RelayStartupLog.h"
#include "results/PostFileCleanup.h"
#include "results/BufferDirCounter.h"
#include "results/PostFileOptionsManager.h"
#include "results/PostFilePlugIn.h"
#include "results/UploadManager.h"
#include "results/UploadManagerLog.h"
#include "settings/ConfigurationNumber.h"
#include "settings/InstallDirectories.h"
#include "site/DeploymentMasthead.h"
#include "trust/RevocationStore.h"
#include "trust/RevocationStoreFile.h"
#include "trust/StartupSecretMaintenance.h"

namespace {

// The single-instance lock, held from the first successful take until the process ends.
std::optional<OnlyInstanceLock>& InstanceLockHolder()
{
    static std::optional<OnlyInstanceLock> holder;
    return holder;
}

// Below the web root but never served: the mailbox database, and console uploads still arriving in "Temp".
bool IsPrivateWebPath(const std::string& relative)
{
    return IsMailboxDatabaseWebPath(relative) || IsConsoleUploadTempWebPath(relative);
}

void LogOpenFileLimit()
{
    rlimit64 limit;
    if (getrlimit64(RLIMIT_NOFILE, &limit) != 0) return;
    LogCriticalLine("Soft Limit for Max Open Files: " + std::to_string(static_cast<uint64_t>(limit.rlim_cur)) + ".");
}

// OpenSSL in the FIPS mode the client setting and the deployment masthead ask for. False after a failure it
// logged.
bool StartCrypto()
{
    try {
        InitializeOpenSSL(FipsModeIsOn(ClientFipsModeConfiguration(DeploymentMastheadRequiresFIPSCryptography())));
        LogCriticalLine(std::string("OpenSSL Initialized (") + (CurrentFIPSMode() ? "FIPS Mode)" : "Non-FIPS Mode)"));
        LogCriticalLine(std::string("Using OpenSSL crypto library ") + CurrentCryptoLibName() + " - " +
                        CurrentOpenSSLVersion());
        return true;
    } catch (const KIV_FIPS_mode_set_Failed& failure) {
        LogCriticalLine(failure.what());
        LogCriticalLine("Failed FIPS setup! Exiting.");
    } catch (const FileNotFoundError& failure) {
        LogCriticalLine(std::string("Unable to initialize OpenSSL. ") + failure.what() + ". Exiting.");
    } catch (const UnknownMastheadLocation&) {
        LogCriticalLine("Unable to determine location of action masthead. Exiting.");
    } catch (const Crypto_wrapper_load_library_Failed&) {
        LogCriticalLine("Missing libKIVcrypto library.");
    } catch (const Crypto_wrapper_load_function_Failed& failure) {
        LogCriticalLine("Missing function '" + failure.FunctionName() + "' in libKIVcrypto library.");
    }
    return false;
}

// Sets the storage location and takes the single-instance lock. False when another relay holds it.
bool TakeInstanceLock()
{
    PlatformInitialize(StorageDirectory());
    if (InstanceLockHolder()) return true;
    try {
        InstanceLockHolder().emplace(GetInstanceLock());
        return true;
    } catch (const ServiceAlreadyRunning&) {
        LogCriticalLine("Another instance of KIVRelay is already running! Exiting.");
        return false;
    }
}

// The deployment masthead's hash algorithms and TLS cipher list put in force and logged, the list in force and
// the masthead's TLS 1.2 requirement copied into the server configuration.
void InstallDeploymentMastheadSettings(HTTPServerConfiguration& configuration)
{
    DeploymentMasthead& masthead = TheDeploymentMasthead();
    masthead.Update();
    masthead.SetAllowableHashAlgorithms();
    masthead.LogAllowableHashAlgorithms();
    masthead.SetTLSCipherList();
    if (TLSCipherList::gTLSCipherList.GetCipherList().Ref() == TLSCipherList::cDefaultCipherList)
        masthead.LogTLSCipherList();
    const AutoUString<Local8Bit> ciphers = TLSCipherList::gTLSCipherList.GetLocalCipherList();
    configuration.CipherList.assign(reinterpret_cast<const char*>(ciphers.begin()), ciphers.SizeInUnits());
    if (masthead.RequireTLS12()) configuration.RequireTLS12 = true;
}

// Saves the revocation store when the body leaves without reaching its own save (an exception on the way): what
// the relay learnt of revoked certificates while it ran is kept either way. Declared before the task scheduler,
// so it runs after every task thread has ended.
class RevocationSaver {
public:
    explicit RevocationSaver(FileLocation location) : m_location(std::move(location)) {}
    ~RevocationSaver()
    {
        if (m_saved) return;
        try {
            StoreRevocations(m_location, X509RevocationStore::The());
        } catch (...) {
            // Already leaving with the first failure, which the run function logs.
        }
    }
    void Save()
    {
        m_saved = true;
        StoreRevocations(m_location, X509RevocationStore::The());
    }

private:
    FileLocation m_location;
    bool m_saved = false;
};

// The relay's own client registered through a new parent: the upload worker takes it as its parent host while
// paused (at most 30 seconds), so no upload reads the text half-replaced.
void UpdateUploadParentHost(const URL& parent)
{
    if (!UploadManager::IsUploadManagerInstalled()) return;
    UploadManager& manager = UploadManager::GetUploadManager();
    // Changed only once the worker has paused: it reads the text while it runs.
    if (manager.Pause(30))
        manager.parentRelayHost = HTTPText::Std(parent.UTextWithFragment());
    else
        LogCriticalLine("UploadManager: not paused within 30 seconds; its parent relay host is unchanged");
    manager.Resume(30);
}

// The folder of the certificates trusted for https downloads, made when missing.
void CreateTrustedDownloadCertificatesFolder()
{
    std::string path;
    try {
        const FileLocation trustedCerts = RelayDownloader::GetAppCaCertPath();
        path = HTTPText::Std(trustedCerts.PathRef());
        if (!trustedCerts.IsDirectory() && !trustedCerts.IsFile()) CreateDirectoryTree(trustedCerts);
    } catch (...) {
        LogCriticalLine("Error in creating appCaCert path: " + path);
    }
}

// The gather loop's parent until the relay's own client first registers through it (which rewrites every parent
// setting): the local client's parent, when the gather setting is empty and the client names a usable one.
void SeedGatherParentURL()
{
    ConfigurationString gatherParent(cConfigurationClient, U8("KIVGather"), U8("Comm"), U8("ParentRelayURL"), U8(""));
    if (!gatherParent.value.Ref().IsEmpty()) return;
    const URL parent = ReadLocalClientParentURL();
    if (!IsAcceptableParentURL(parent)) return;
    const URL gather = URLBuilder(parent).Path("/cgi-bin/qvtrennavar/KIVGatherMirror.exe").Finish();
    try {
        gatherParent.Set(gather.UTextWithFragment());
    } catch (const ConfigurationStringWriteError&) {
        LogCriticalLine("Unable to store the gather parent URL " + HTTPText::Std(gather.UTextWithFragment()));
    }
}

}  // namespace

int RelayRun(HTTPServerConfiguration& configuration)
{
    LogOpenFileLimit();
    LogCriticalLine("Using cURL library - " LIBCURL_VERSION);
    if (!StartCrypto()) return 1;
    InstallRelayHooks(RelayHookStage::AfterCrypto);
    const std::string missingHook = FirstMissingRelayHook(RelayHookStage::AfterCrypto);
    if (!missingHook.empty()) {
        LogMissingHook(missingHook);
        return 1;
    }
    if (sqlite3_threadsafe() == 0) {
        LogCriticalLine("SQLite threadsafe is disabled. Exiting.");
        return 1;
    }
    if (!TakeInstanceLock()) return 1;

    RunStartupSecretMaintenance();
    MigrateRelayProxyKeys();
    MigrateRelayRegistrationList(ClientRegisterConfiguration());
    SeedGatherParentURL();
    LogParentRoadsLeftEmpty();

    // The object graph, each object built after those it is handed and destroyed in the reverse order.
    const ClientRegisterConfiguration registerConfiguration;
    RelayRegistrationList registrations(registerConfiguration.RegListDatabase(),
                                        registerConfiguration.ExpirationPeriod());
    GatherOptionsManager options;
    URLToGatherIDMap siteNumbers(options.GetInboxLocation());
    const FileLocation revocations = options.GetRevocationLocation();
    LoadRevocations(revocations, X509RevocationStore::The());
    RevocationSaver revocationSaver(revocations);
    InstallDeploymentMastheadSettings(configuration);
    // Outlives the server: the connections it was handed stay the registry's until it goes.
    PersistentConnectionRegistry persistentConnections(registrations, &RelayHTTPServer::CertifiedComputerID);
    IncomingNotificationQueue incomingNotifications;
    IncomingNotificationSinkAdapter incomingSink(incomingNotifications);
    RelayHTTPRequester requester(options, registrations.LocalComputerID(), incomingSink, stopEvent);
    OutgoingNotificationQueue outgoingNotifications(registrations, registerConfiguration, requester,
                                                    persistentConnections);
    SharedRelayStatusMap relayStatus;
    // What the "ProcessIncomingNotifications" task takes from the incoming queue and where its notices go.
    ParentNotificationAdapter parentNotifications(incomingNotifications, outgoingNotifications);
    // Downloads: the state file first (schema, abandoned downloads made new), then the cache, then the manager.
    InitializeDownloadState(options, false);
    DownloadCache downloadCache(options.DownloadCacheLocation(), options.DownloadCacheDatabaseLocation(),
                                options.CacheLimitBytes(), options.CacheMinAge());
    // The saved index lags the folder by up to a save period (after a kill, all of it): bring it in line before
    // anything is answered from it, so a file fetched just before the end is not fetched again.
    downloadCache.Synchronize(stopEvent);
    OutgoingDownloadPings downloadPings(outgoingNotifications);
    const DownloadVerificationFunctions downloadAvailability;
    // Built after the manager but declared before it: on the way out by an exception the manager's destructor
    // joins the threads that run their batches, so they go after it.
    std::optional<RelayUpstreamDownloadRequester> upstreamDownloads;
    std::optional<RelayDownloader> downloader;
    ServiceDownloadManager downloadManager(options, downloadCache, downloadPings, stopEvent, downloadAvailability);
    OutgoingSiteChanges siteChanges(outgoingNotifications);
    ParentSiteVersionQuery parentVersions(requester);
    GatherState gatherState(options.GetInboxLocation(), options, siteNumbers, siteChanges, parentVersions);
    const FileLocation mailboxFolder = options.GetWWWRootLocation().Child(U8("mailbox"));
    RelayMailboxDatabase mailboxDatabase(mailboxFolder);
    MailboxState mailbox(mailboxFolder, mailboxDatabase, registrations, outgoingNotifications, requester);
    parentNotifications.SetMailbox(&mailbox);
    parentNotifications.SetGatherState(&gatherState);
    SetStaticPathRefusalHook(&IsPrivateWebPath);
    upstreamDownloads.emplace(downloadManager, requester);
    downloader.emplace(options, downloadManager, requester);
    // The CA bundle of https downloads is searched in the relay's gathered sites too; the hook goes before the
    // gather state does (download threads may still run then, until the manager joins them).
    downloader->SetGatheredSiteFolder(
        [&gatherState](const URL& url) { return gatherState.TryGetCurrentLocationOrEmpty(url); });
    struct GatheredSitesHookReset {
        RelayDownloader& downloader;
        ~GatheredSitesHookReset() { downloader.SetGatheredSiteFolder(RelayDownloader::GatheredSiteFolder()); }
    } gatheredSitesHookReset{*downloader};
    // Files already on disk, asked by the downloader before any source.
    HashIndex hashIndex(options, stopEvent);
    downloader->SetHashIndex(&hashIndex);
    RelayHealthCheck healthCheck(options, stopEvent, gatherState, mailbox);
    RelaySiteClean siteClean(gatherState, [](GatherState& sites, uint32_t days) { sites.CleanNonGatheredSites(days); });
    downloadManager.SetUpstreamRequester(&*upstreamDownloads);
    downloadManager.SetDownloader(&*downloader);
    // Attaches the pings, the state upgrader and the mirror status page to the manager.
    RelayDownloadWiring downloadWiring(options, downloadCache, downloadManager, parentNotifications,
                                       options.GetInboxLocation(), stopEvent);
    // Outlives the manager's Suspend at shut-down, which stops the running plug-ins.
    DownloadPluginManager downloadPlugins(options, options.GetInboxLocation(), downloadManager);
    downloadManager.SetPluginManager(&downloadPlugins);
    CreateTrustedDownloadCertificatesFolder();
    downloadManager.Resume();
    // Declared after the requester, so the worker has ended before the requester goes.
    RelayUploadManagerLog uploadLog;
    std::unique_ptr<UploadManager> uploadManager;
    if (!UploadManager::IsRootServer(U8("KIVRelay"))) {
        uploadManager = std::make_unique<UploadManager>(uploadLog, true, FileLocation());
        uploadManager->parentRelayHost = HTTPText::Std(
            ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("UploadManager"), U8("ParentRelayHost"), U8(""))
                .value.Ref());
        uploadManager->requester = &requester;
        uploadManager->Resume(30);
        SetUploadParentHostHook(&UpdateUploadParentHost);
    }
    CreateConnectivityTestFile(options.DownloadContentLocation());
    PostFileOptionsManager postFileOptions;
    BufferDirCounter reportBufferCounter;
    BufferDirCounter fastBufferCounter;

    // What the plug-ins reach the rest of the relay through; they outlive the server and its plug-ins.
    RelayRegistrationNeighbours registrationNeighbours(TheDeploymentMasthead(), incomingNotifications,
                                                       outgoingNotifications, gatherState, mailbox,
                                                       persistentConnections);
    GatherLoopDownloadWork gatherWork(downloadManager, downloadPlugins, options, stopEvent, gatherState, requester);
    MailboxDirectoryAdapter gatherMailboxes(mailbox, registrations);
    GatherCGI gatherRequests(options, gatherState, gatherMailboxes, requester);
    // The forwarders' stop event (set when their plug-in goes, so the process-wide one still tells whether the
    // server ever ran) and the fast-result half of the posted-results plug-in.
    UnixPlatform::Event postResultsStop;
    PostFastResultsParts fastResultsParts;
    // In the order of RelayServerObjects' fields.
    const RelayServerObjects serverObjects{
        configuration,
        stopEvent,
        registrations,
        incomingNotifications,
        outgoingNotifications,
        relayStatus,
        options,
        gatherState,
        mailbox,
        siteNumbers,
        downloadCache,
        downloadManager,
        downloadWiring,
        postFileOptions,
        reportBufferCounter,
        fastBufferCounter,
        requester,
        persistentConnections,
        registrationNeighbours,
        gatherWork,
        gatherRequests,
        postResultsStop,
        fastResultsParts,
    };

    {
        // Before the scheduler: its task keeps a pointer to it.
        MemoryGiveBack memoryGiveBack;
        TaskScheduler scheduler(RelayTaskSchedulerHooks());
        registrations.ScheduleTasks(scheduler);
        ScheduleNotificationTask(scheduler, parentNotifications, parentNotifications);
        ScheduleRelayStatusTask(scheduler, relayStatus, registrations,
                                [&gatherState] { return gatherState.GetExpectedVersionsOfSites(Requester()); },
                                requester);
        outgoingNotifications.ScheduleTasks(scheduler);
        mailbox.ScheduleTasks(scheduler);
        requester.ScheduleTasks(scheduler);
        downloadCache.ScheduleTasks(scheduler);
        healthCheck.ScheduleTasks(scheduler);
        ScheduleFastQuestionMemoryCleanupTask(scheduler);
        persistentConnections.ScheduleTasks(scheduler);
        siteClean.ScheduleTasks(scheduler);
        ScheduleLowFrequencyTasks(scheduler, downloadManager);
        SchedulePostFileCleanupTask(scheduler, postFileOptions);
        memoryGiveBack.ScheduleTasks(scheduler);
        scheduler.Start();
        RelayHTTPServerRun(serverObjects);
        scheduler.Stop();
        // The server and its plug-ins are gone: no download work can arrive any more.
        downloadManager.Suspend();
        // Stops the upload worker and waits for a chunk in flight, while the requester still exists.
        uploadManager.reset();
        revocationSaver.Save();
        LogCriticalLine("KIV Relay shutting down");
    }
    // A server that returned without a stop request could not start.
    return UnixPlatform::WaitForSingleEvent(stopEvent, TimeInterval(0)) ? 0 : 1;
}
