/*
 * Answers where posted reports and their copies go, how they are limited and forwarded, and which
 * keys encrypt and decrypt them. The fixed subdirectories are derived from the normal buffer
 * directory, and the numeric settings fall back to a default. Carbon-copy lookups go through a
 * check record shared by the whole process under its own lock. The decryption keys, the encryption
 * certificate and the raw-copy counters belong to one instance and are guarded by
 * m_credentialsLock, which nested calls take again on the same thread, so it has to stay
 * recursive. The constructor loads keys and certificate; later getters refresh them on demand.
 */
#include "results/PostResultsConfiguration.h"

#include "crypto/CryptoFunctions.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileOperations.h"
#include "results/ReportEncryptionCredentials.h"
#include "settings/ConfigurationNumber.h"
#include "settings/RegistrySimulator.h"
#include "site/DeploymentMasthead.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

const UStringRef<UTF8> kServerSection = U8("Software\\Tavrix\\Trennavar Server\\PostResults");
// Sixty seconds in microseconds. The age is compared with a strict greater-than, so a certificate
// loaded exactly 60 s ago is still used and one 61 s old is loaded again.
constexpr int64_t kCertificateReloadMicroseconds = 60000000;

uint32_t ServerNumber(const UStringRef<UTF8>& name, uint32_t fallback)
{
    uint32_t value = fallback;
    GetRegUint32(cConfigurationServer, kServerSection, name, value);
    return value;
}

uint32_t RelayNumber(const UStringRef<UTF8>& name, uint32_t fallback)
{
    return ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), U8("PostResults"), name, fallback).value;
}

TimeInterval Seconds(uint32_t seconds)
{
    // Widened to 64 bits before the multiplication: in 32 bits anything above 4294 seconds would
    // wrap, while 5000 seconds gives 5000000000 microseconds here.
    return TimeInterval(static_cast<int64_t>(seconds) * 1000000);
}

// The process-wide record of carbon-copy checks: setting name to (path checked, usable).
struct CarbonCopyChecks {
    std::mutex lock;
    std::map<std::string, std::pair<std::string, bool>> checked;
};

CarbonCopyChecks& Checks()
{
    static CarbonCopyChecks checks;
    return checks;
}

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// Makes the directory, and its missing parents, with the mode; an existing one is left as it is.
void MakeDirectory(const FileLocation& directory, uint32_t mode)
{
    // The root and a path without a parent skip this step. The parents are made with no mode
    // passed; the given mode goes to the last directory alone.
    if (!directory.IsRoot() && !directory.Parent().IsEmpty())
        CreateDirectoryTree(directory.Parent());
    ForceDirectoryExistence(directory, DirectoryCreatingInfo{mode});
}

// The directory a carbon-copy setting names, when set and usable. The disk is looked at only for a setting
// name or path not checked before.
NullOr<FileLocation> CarbonCopyDirectory(const UStringRef<UTF8>& settingName, bool serverStyle)
{
    std::string path;
    if (serverStyle) {
        AutoUString<UTF8> value;
        if (GetRegString(cConfigurationServer, kServerSection, settingName, value))
            path = Text(value.Ref());
    } else {
        path = Text(ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("PostResults"), settingName, U8(""))
                        .value.Ref());
    }
    if (path.empty())
        return NullOr<FileLocation>();

    const auto* bytes = reinterpret_cast<const uint8_t*>(path.data());
    const FileLocation directory(UStringRef<UTF8>(bytes, bytes + path.size()));
    const std::string name = Text(settingName);
    CarbonCopyChecks& checks = Checks();
    // Held while the directory is made as well, so two threads do not check the same path at once;
    // lookups of other settings wait meanwhile.
    std::lock_guard<std::mutex> hold(checks.lock);
    auto known = checks.checked.find(name);
    bool usable;
    // Name and path must both match. Changing a setting from /a to /b therefore checks /b, and
    // changing it back checks /a again, since only the last path is kept per name.
    if (known != checks.checked.end() && known->second.first == path) {
        usable = known->second.second;
    } else {
        try {
            MakeDirectory(directory, postResultsDirectoryMode);
            usable = true;
        } catch (...) {
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8("")) << "A problem occurred enabling carbon copy: "
                                                         << MakeDiagnosticMessage();
            // The failure is remembered like a success: later calls with the same path return
            // empty without trying or logging again, until the path changes or
            // InvalidateCarbonCopy runs.
            usable = false;
        }
        checks.checked[name] = std::make_pair(path, usable);
    }
    return usable ? NullOr<FileLocation>(directory) : NullOr<FileLocation>();
}

} // namespace

AutoX509 DeploymentMastheadEncryptionCertificate()
{
    return TheDeploymentMasthead().EncryptionCertificate();
}

PostResultsConfiguration::PostResultsConfiguration(const FileLocation& normalBufferDirectory,
                                                   const FileLocation& fastBufferDirectory,
                                                   EncryptionCertificateSource encryptionCertificate, Clock clock)
    : m_normalBufferDirectory(normalBufferDirectory),
      m_fastBufferDirectory(fastBufferDirectory),
      m_normalCounter(normalBufferDirectory),
      m_fastCounter(fastBufferDirectory),
      m_forwardingCounter(normalBufferDirectory.Child(U8("ForwardingBufferDir"))),
      m_plugInTimeout(Seconds(ServerNumber(U8("TimeoutSeconds"), 300))),
      m_encryptionCertificateSource(std::move(encryptionCertificate)),
      m_clock(std::move(clock))
{
    // A collection file and its carbon copy carry the same name, so numbers go past both places.
    const NullOr<FileLocation> normalCopies = NormalInputCarbonCopyDirectory();
    if (!normalCopies.IsNull())
        m_normalCounter.AdvanceToNextIn(normalCopies.Value());
    const NullOr<FileLocation> fastCopies = FastInputCarbonCopyDirectory();
    if (!fastCopies.IsNull())
        m_fastCounter.AdvanceToNextIn(fastCopies.Value());
    // The two loads fail differently: an error while reading the keys leaves the constructor,
    // whereas an error from the certificate source is logged and the certificate stays empty. The
    // second load needs m_clock, so it can only run once the members are set up.
    ReloadDecryptionConfiguration();
    ReloadEncryptionCertFromMasthead();
}

PostResultsConfiguration::PostResultsConfiguration(const GatherOptionsManager& gatherOptions,
                                                   EncryptionCertificateSource encryptionCertificate, Clock clock)
    : PostResultsConfiguration(gatherOptions.GetOstrelBufferDir(), gatherOptions.GetOstrelFastBufferDir(),
                               std::move(encryptionCertificate), std::move(clock))
{
}

PostResultsConfiguration::~PostResultsConfiguration() = default;

FileLocation PostResultsConfiguration::TemporaryDirectory() const
{
    return m_normalBufferDirectory.Child(U8("TemporaryDir"));
}

FileLocation PostResultsConfiguration::ForwardingDirectory() const
{
    return m_normalBufferDirectory.Child(U8("ForwardingBufferDir"));
}

FileLocation PostResultsConfiguration::DebugDirectory() const
{
    return m_normalBufferDirectory.Child(U8("Debug"));
}

NullOr<FileLocation> PostResultsConfiguration::NormalInputCarbonCopyDirectory() const
{
    return CarbonCopyDirectory(U8("CarbonCopyPath"), true);
}

NullOr<FileLocation> PostResultsConfiguration::FastInputCarbonCopyDirectory() const
{
    return CarbonCopyDirectory(U8("QueryCarbonCopyPath"), true);
}

NullOr<FileLocation> PostResultsConfiguration::NormalRawCarbonCopyDirectory() const
{
    return CarbonCopyDirectory(U8("RawCarbonCopyPath"), false);
}

NullOr<FileLocation> PostResultsConfiguration::FastRawCarbonCopyDirectory() const
{
    return CarbonCopyDirectory(U8("QueryRawCarbonCopyPath"), false);
}

NullOr<FileLocation> PostResultsConfiguration::NextRawCarbonFile(const NullOr<FileLocation>& directory,
                                                                 std::unique_ptr<PostResultsFileCounter>& counter)
{
    if (directory.IsNull()) {
        // Dropping the counter makes a copy directory that is configured again later start with a
        // fresh scan of its numbers.
        counter.reset();
        return NullOr<FileLocation>();
    }
    if (!counter)
        counter = std::make_unique<PostResultsFileCounter>(directory.Value());
    return NullOr<FileLocation>(counter->Next());
}

NullOr<FileLocation> PostResultsConfiguration::NextNormalRawCarbonDirectoryFile()
{
    // Protects the creation and reset of the counter pointer. The carbon-copy lock is taken inside
    // this one; taking them in the opposite order elsewhere could deadlock.
    AutoMutexAquisition hold(m_credentialsLock);
    return NextRawCarbonFile(NormalRawCarbonCopyDirectory(), m_normalRawCounter);
}

NullOr<FileLocation> PostResultsConfiguration::NextFastRawCarbonDirectoryFile()
{
    AutoMutexAquisition hold(m_credentialsLock);
    return NextRawCarbonFile(FastRawCarbonCopyDirectory(), m_fastRawCounter);
}

TimeInterval PostResultsConfiguration::ForwardingInterval() const
{
    return Seconds(RelayNumber(U8("ResultTimeLimit"), 3));
}

uint64_t PostResultsConfiguration::ForwardingSizeLimit() const
{
    return RelayNumber(U8("ResultSizeLimit"), 1048576);
}

uint64_t PostResultsConfiguration::FastQuestionForwardingSizeLimit() const
{
    return RelayNumber(U8("QueryResultSizeLimit"), 1048576);
}

CopiedUString<UTF8> PostResultsConfiguration::ForwardingURL() const
{
    return ConfigurationString(cConfigurationClient, U8("KIVRelay"), U8("PostResults"), U8("ParentRelayURL"), U8(""))
        .value;
}

TimeInterval PostResultsConfiguration::ForwardingTimeout() const
{
    return Seconds(RelayNumber(U8("PostTimeoutSeconds"), 600));
}

// Encryption is tied to holding decryption keys: without them the result is empty, and the
// forwarder then writes a plain document. The key check comes first so that a change noticed in
// the key directory already counts in this call.
AutoX509 PostResultsConfiguration::EncryptionRecipient() const
{
    AutoMutexAquisition hold(m_credentialsLock);
    ReloadDecryptionConfigurationIfNecessary();
    if (m_decryptionCredentials.empty())
        return AutoX509();
    if ((m_clock() - m_lastCertificateLoad).Microseconds() > kCertificateReloadMicroseconds)
        ReloadEncryptionCertFromMasthead();
    // A duplicate, so the caller's certificate outlives a reload by another thread once the lock
    // is released.
    return DuplicateX509(m_encryptionCertificate.Get());
}

const EVP_CIPHER* PostResultsConfiguration::EncryptionCipher() const
{
    return KIV_CRYPTO(EVP_aes_256_cbc)();
}

uint32_t PostResultsConfiguration::GetBufferDirectoryMaxSize() const
{
    return ServerNumber(U8("BufferDirectoryMaxSize"), 3145728);
}

uint32_t PostResultsConfiguration::GetBufferDirectoryMaxCount() const
{
    return ServerNumber(U8("BufferDirectoryMaxCount"), 10000);
}

uint32_t PostResultsConfiguration::GetFastBufferDirectoryMaxSize() const
{
    return ServerNumber(U8("FastBufferDirectoryMaxSize"), 3145728);
}

uint32_t PostResultsConfiguration::GetFastBufferDirectoryMaxCount() const
{
    return ServerNumber(U8("FastBufferDirectoryMaxCount"), 10000);
}

void PostResultsConfiguration::InvalidateCarbonCopy()
{
    CarbonCopyChecks& checks = Checks();
    std::lock_guard<std::mutex> hold(checks.lock);
    // Blanking the path forgets the check: lookups with an empty path return before the
    // comparison, so a blank entry matches none and the next lookup overwrites it.
    for (auto& entry : checks.checked)
        entry.second.first.clear();
}

std::vector<EncryptionCredentials> PostResultsConfiguration::DecryptionRecipients() const
{
    AutoMutexAquisition hold(m_credentialsLock);
    ReloadDecryptionConfigurationIfNecessary();
    return m_decryptionCredentials;
}

void PostResultsConfiguration::ReloadDecryptionConfiguration() const
{
    AutoMutexAquisition hold(m_credentialsLock);
    const FileLocation directory = RelayEncryptionCredentialsDirectory();
    MakeDirectory(directory, encryptionKeysDirectoryMode);
    // The watcher is set up before the keys are read, so a file added during the reading can still
    // be noticed by the next check.
    m_credentialsWatcher = std::make_unique<DirectoryChangeWatcher>(directory, TimeInterval());
    // Filled on the side and moved in at the end: if loading throws, the earlier keys stay in use.
    std::vector<EncryptionCredentials> credentials;
    LoadPossibleRecipientsFromDirectory(credentials, directory);
    m_decryptionCredentials = std::move(credentials);
}

void PostResultsConfiguration::ReloadEncryptionCertFromMasthead() const
{
    AutoMutexAquisition hold(m_credentialsLock);
    try {
        // Without a source the certificate becomes empty. When the source throws, the assignment
        // does not happen and the earlier certificate is kept.
        m_encryptionCertificate = m_encryptionCertificateSource ? m_encryptionCertificateSource() : AutoX509();
    } catch (...) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "Unable to load encryption certificate from action masthead: "
                                                     << MakeDiagnosticMessage();
    }
    // Stamped after a failure too, so EncryptionRecipient asks a failing source again only after
    // the reload period and not for every document.
    m_lastCertificateLoad = m_clock();
}

void PostResultsConfiguration::ReloadDecryptionConfigurationIfNecessary() const
{
    AutoMutexAquisition hold(m_credentialsLock);
    if (!m_credentialsWatcher || m_credentialsWatcher->ConsumeChange())
        ReloadDecryptionConfiguration();
}
