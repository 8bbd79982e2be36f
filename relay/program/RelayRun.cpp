// The relay body: the start-up checks, the object graph, the task schedule, the server and the shut-down.

#include <sqlite3.h>
#include <sys/resource.h>

#include <curl/curlver.h>

#include <memory>
#include <optional>
#include <string>

#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadCache.h"
#include "download/DownloadRequestPlugIn.h"
#include "download/DownloadState.h"
#include "download/RelayDownloader.h"
#include "download/RelayUpstreamDownloadRequester.h"
#include "download/ServiceDownloadManager.h"
#include "downloadplugins/DownloadMirrorPlugIn.h"
#include "downloadplugins/DownloadVerification.h"
#include "downloadplugins/HashIndex.h"
#include "http/client/ParentRelayConfiguration.h"
#include "http/client/RelayHTTPRequester.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/GatherCGI.h"
#include "gather/GatherMirrorNewPlugIn.h"
#include "gather/KIVGatherMirrorPlugIn.h"
#include "gather/MastheadPlugIn.h"
#include "gather/SiteVersionQueries.h"
#include "gather/URLToGatherIDMap.h"
#include "http/config/TLSCipherList.h"
#include "http/server/ConnectivityTestFile.h"
#include "http/server/HTTPText.h"
#include "logging/RelayTaskSchedulerHooks.h"
#include "http/server/StaticPathRefusal.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxPlugIn.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "notify/IncomingNotificationPlugIn.h"
#include "notify/IncomingNotificationQueue.h"
#include "notify/OutgoingNotificationQueue.h"
#include "notify/PersistentConnectionPlugIn.h"
#include "notify/PersistentConnectionRegistry.h"
#include "plugins/ClientCertUpdatePlugIn.h"
#include "plugins/DeleteExpiredDevicesPlugin.h"
#include "plugins/FastQuestionPlugIn.h"
#include "plugins/FastQuestionRemovalTask.h"
#include "plugins/PostFastResultsForwarder.h"
#include "plugins/RelayChainVersionPlugIn.h"
#include "plugins/RelayStatusMap.h"
#include "plugins/RelayStatusTask.h"
#include "plugins/SiteFileDownloadPlugIn.h"
#include "platform/FileErrors.h"
#include "platform/FileOperations.h"
#include "platform/TaskScheduler.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/ClientRegisterPlugIn.h"
#include "registration/KeyExchangePlugIn.h"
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
#include "relay/program/DownloadPluginWiring.h"
#include "relay/program/MailboxDirectoryAdapter.h"
#include "relay/program/ParentNotificationAdapter.h"
#include "relay/program/RelayRegistrationNeighbours.h"
#include "relay/program/RelayHooks.h"
#include "relay/program/RelayStartupLog.h"
#include "results/PostFileCleanup.h"
#include "results/PostFileOptionsManager.h"
#include "results/PostFilePlugIn.h"
#include "results/PostResultsPlugIn.h"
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

    // The object graph, in the order each is handed the ones before it. The site-number map (after the gather
    // options), the gather state (before the mailbox folder), the mailbox state (after its database), the
    // downloader, the download plug-in manager and the state upgrader, the health check and the site clean join
    // here, in that order.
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
    // Downloads: the state file first (schema, abandoned downloads made new), then the cache, then the manager,
    // its workers attached before Resume. The downloader, the plug-in manager and the state upgrader are
    // attached here as their subsystems are built; the gather loop runs its work pass.
    InitializeDownloadState(options, false);
    DownloadCache downloadCache(options.DownloadCacheLocation(), options.DownloadCacheDatabaseLocation(),
                                options.CacheLimitBytes(), options.CacheMinAge());
    OutgoingDownloadPings downloadPings(outgoingNotifications);
    const DownloadVerificationFunctions downloadAvailability;
    // Outlives the manager, whose threads run its batches until the manager joins them.
    std::optional<RelayUpstreamDownloadRequester> upstreamDownloads;
    std::optional<RelayDownloader> downloader;
    ServiceDownloadManager downloadManager(options, downloadCache, downloadPings, stopEvent, downloadAvailability);
    const FileLocation mailboxFolder = options.GetWWWRootLocation().Child(U8("mailbox"));
    RelayMailboxDatabase mailboxDatabase(mailboxFolder);
    MailboxState mailbox(mailboxFolder, mailboxDatabase, registrations, outgoingNotifications, requester);
    parentNotifications.SetMailbox(&mailbox);
    SetStaticPathRefusalHook(&IsMailboxDatabaseWebPath);
    upstreamDownloads.emplace(downloadManager, requester);
    downloadManager.SetUpstreamRequester(&*upstreamDownloads);
    SilentSiteChangeNotifier siteChanges;
    ParentSiteVersionQuery parentVersions(requester);
    GatherState gatherState(options.GetInboxLocation(), options, siteNumbers, siteChanges, parentVersions);
    // Built before the manager resumes: it sets the manager's ActiveDownloads limit and current size.
    std::unique_ptr<HTTPPlugIn> downloadMirror =
        std::make_unique<DownloadMirrorPlugIn>(options, downloadCache, downloadManager);
    downloader.emplace(options, downloadManager, requester);
    HashIndex hashIndex(options, stopEvent);
    downloader->SetHashIndex(&hashIndex);
    downloadManager.SetDownloader(&*downloader);
    // Outlives the manager's Suspend at shut-down, which stops the running plug-ins.
    DownloadPluginManager downloadPlugins(options, options.GetInboxLocation(), downloadManager);
    downloadManager.SetPluginManager(&downloadPlugins);
    {
        std::string trustedCertsPath;
        try {
            const FileLocation trustedCerts = RelayDownloader::GetAppCaCertPath();
            trustedCertsPath.assign(reinterpret_cast<const char*>(trustedCerts.PathRef().begin()),
                                    trustedCerts.PathRef().SizeInUnits());
            if (!trustedCerts.IsDirectory() && !trustedCerts.IsFile())
                CreateDirectoryTree(trustedCerts);
        } catch (...) {
            LogCriticalLine("Error in creating appCaCert path: " + trustedCertsPath);
        }
    }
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

    {
        TaskScheduler scheduler(RelayTaskSchedulerHooks());
        // In the schedule's order; the tasks of the subsystems not built yet join between these.
        registrations.ScheduleTasks(scheduler);
        ScheduleNotificationTask(scheduler, parentNotifications, parentNotifications);
        // The relay's own sites come from the gather state, not in the relay yet: none so far.
        ScheduleRelayStatusTask(scheduler, relayStatus, registrations, [] { return RelaySiteVersions(); }, requester);
        outgoingNotifications.ScheduleTasks(scheduler);
        requester.ScheduleTasks(scheduler);
        downloadCache.ScheduleTasks(scheduler);
        mailbox.ScheduleTasks(scheduler);
        ScheduleFastQuestionMemoryCleanupTask(scheduler);
        persistentConnections.ScheduleTasks(scheduler);
        // The last periodic task.
        SchedulePostFileCleanupTask(scheduler, postFileOptions);
        scheduler.Start();
        // What the registration plug-in asks of the other subsystems; outlives the server and its plug-ins.
        RelayRegistrationNeighbours registrationNeighbours(TheDeploymentMasthead(), incomingNotifications,
                                                           outgoingNotifications, persistentConnections);
        const bool authenticating =
            ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("Comm"), U8("Authenticating"), 0).value != 0;
        GatherLoopDownloadWork gatherDownloadWork(downloadManager, options, stopEvent, gatherState, requester);
        GatherLoopPluginWork gatherWork(gatherDownloadWork, downloadPlugins);
        // The counters of the report and fast-result buffers, the fast-result half of the posted-results plug-in
        // and the stop event of its forwarders (set when the plug-in goes, so the process-wide one still tells
        // whether the server ever ran); they outlive it.
        UnixPlatform::Event postResultsStop;
        BufferDirCounter reportBufferCounter;
        BufferDirCounter fastBufferCounter;
        PostFastResultsParts fastResultsParts;
        MailboxDirectoryAdapter gatherMailboxes(mailbox, registrations);
        GatherCGI gatherRequests(options, gatherState, gatherMailboxes, requester);
        std::vector<std::unique_ptr<HTTPPlugIn>> plugIns;
        plugIns.push_back(std::make_unique<ClientRegisterPlugIn>(registrations, registrationNeighbours, requester,
                                                                 authenticating));
        plugIns.push_back(std::make_unique<RelayKeyExchangePlugIn>(authenticating, requester));
        plugIns.push_back(std::make_unique<RelayClientCertUpdatePlugIn>(authenticating, requester));
        plugIns.push_back(std::make_unique<DownloadRequestPlugIn>(options, downloadCache, downloadManager));
        plugIns.push_back(std::move(downloadMirror));
        plugIns.push_back(std::make_unique<RelayPostFilePlugIn>(postFileOptions));
        plugIns.push_back(std::make_unique<MailboxPlugIn>(mailbox));
        // Its gather thread runs the download work pass; it ends with the plug-in, before the manager's Suspend.
        plugIns.push_back(std::make_unique<KIVGatherMirrorPlugIn>(options, gatherWork, requester, gatherRequests));
        // Starts the two result forwarders; they end when the plug-in goes.
        plugIns.push_back(std::make_unique<PostResultsPlugIn>(
            reportBufferCounter, fastBufferCounter, postResultsStop, requester,
            std::make_unique<PostResultsConfiguration>(options), fastResultsParts));
        plugIns.push_back(std::make_unique<MastheadPlugIn>(gatherState));
        plugIns.push_back(std::make_unique<RelayGatherMirrorNewPlugIn>(siteNumbers, gatherState));
        plugIns.push_back(std::make_unique<RelayFastQuestionPlugIn>(authenticating, requester));
        plugIns.push_back(std::make_unique<RelayDeleteExpiredDevicesPlugin>(requester));
        plugIns.push_back(std::make_unique<RelayChainVersionPlugIn>(GetKIVServiceType(), authenticating, requester));
        plugIns.push_back(std::make_unique<IncomingNotificationPlugIn>(incomingNotifications));
        plugIns.push_back(std::make_unique<IncomingRelayStatusPlugIn>(relayStatus));
        plugIns.push_back(std::make_unique<SiteFileDownloadPlugIn>());
        // The last plug-in.
        plugIns.push_back(std::make_unique<PersistentConnectionPlugIn>(requester));
        RelayHTTPServerRun(configuration, registrations, persistentConnections, outgoingNotifications,
                           std::move(plugIns));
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
