// The relay body: the start-up checks, the object graph, the task schedule, the server and the shut-down.

#include <sqlite3.h>
#include <sys/resource.h>

#include <curl/curlver.h>

#include <memory>
#include <optional>
#include <string>

#include "crypto/OpenSSLInitialization.h"
#include "http/server/HTTPText.h"
#include "logging/RelayTaskSchedulerHooks.h"
#include "platform/FileErrors.h"
#include "platform/TaskScheduler.h"
#include "registration/ClientRegisterConfiguration.h"
#include "registration/LegacyRegistrationList.h"
#include "registration/RelayRegistrationList.h"
#include "relay/KIVRelay.h"
#include "relay/PlatformInitialization.h"
#include "relay/StopCommand.h"
#include "relay/program/RelayHTTPServerRun.h"
#include "relay/program/RelayHooks.h"
#include "relay/program/RelayStartupLog.h"
#include "settings/InstallDirectories.h"
#include "site/DeploymentMastheadLocation.h"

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
        const FileLocation masthead = GetDeploymentMastheadLocation();
        InitializeOpenSSL(FipsModeIsOn(ClientFipsModeConfiguration(masthead)));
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

    // Here, in this order, once their layers exist: the stored secrets (password files verified and rewritten,
    // clear-text secrets moved into them) and the migration of the proxy keys.
    MigrateRelayRegistrationList(ClientRegisterConfiguration());

    // The object graph, in the order each is handed the ones before it. The gather options, the site-number map,
    // the revocation store, the deployment masthead's hash algorithms and cipher list, the notification queues,
    // the parent requester, the download, gather and mailbox objects, the health check, the site clean, the upload
    // manager and the post-file objects join here with their subsystems.
    const ClientRegisterConfiguration registerConfiguration;
    RelayRegistrationList registrations(registerConfiguration.RegListDatabase(),
                                        registerConfiguration.ExpirationPeriod());

    {
        TaskScheduler scheduler(RelayTaskSchedulerHooks());
        registrations.ScheduleTasks(scheduler);
        // The other tasks are scheduled here, in their order, with their subsystems.
        scheduler.Start();
        RelayHTTPServerRun(configuration, registrations);
        scheduler.Stop();
        // The download manager is suspended and the revocation store saved here once they exist.
        LogCriticalLine("KIV Relay shutting down");
    }
    // A server that returned without a stop request could not start.
    return UnixPlatform::WaitForSingleEvent(stopEvent, TimeInterval(0)) ? 0 : 1;
}
