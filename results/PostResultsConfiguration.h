#pragma once
// The posted-results directories, limits, carbon copies and forwarding settings, and the encryption keys of
// reports in both directions. Every setting is read again on each call; only the two buffer directories
// and the plug-in time-out are fixed at construction.
//
// Below the normal buffer directory: "ForwardingBufferDir", "TemporaryDir" and "Debug". Directories made here
// are not open to everyone: carbon-copy directories get postResultsDirectoryMode (0750), the encryption-keys
// directory 0700.
//
// The buffer directories come from the gather options, read once at construction; the report-encryption
// certificate from the deployment masthead (DeploymentMastheadEncryptionCertificate unless the owner gives
// another source).

#include "core/NullOr.h"
#include "crypto/EncryptionCredentials.h"
#include "gather/GatherOptionsManager.h"
#include "platform/DirectoryChangeWatcher.h"
#include "platform/Mutex.h"
#include "results/PostResultsFileCounter.h"
#include "results/PostResultsFileLocations.h"
#include "results/PostResultsForwardingSettings.h"
#include "text/time/TimeMark.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

constexpr uint32_t postResultsDirectoryMode = 0750;
// The held deployment masthead's certificate (empty without the part).
AutoX509 DeploymentMastheadEncryptionCertificate();
constexpr uint32_t encryptionKeysDirectoryMode = 0700;

class PostResultsConfiguration : public PostResultsFileLocations, public PostResultsForwardingSettings {
public:
    // The deployment's report-encryption certificate now: empty when the masthead has none; throws when it
    // cannot be had.
    using EncryptionCertificateSource = std::function<AutoX509()>;
    using Clock = std::function<TimeMark()>;

    // The buffer directories exist (the gather options make them). Scans the three numbered directories,
    // loads the decryption keys and the encryption certificate; failures propagate.
    PostResultsConfiguration(const FileLocation& normalBufferDirectory, const FileLocation& fastBufferDirectory,
                             EncryptionCertificateSource encryptionCertificate = &DeploymentMastheadEncryptionCertificate,
                             Clock clock = &TimeMark::Now);
    // The buffer directories of the gather options (which make them when missing).
    explicit PostResultsConfiguration(const GatherOptionsManager& gatherOptions,
                                      EncryptionCertificateSource encryptionCertificate =
                                          &DeploymentMastheadEncryptionCertificate,
                                      Clock clock = &TimeMark::Now);
    ~PostResultsConfiguration() override;
    PostResultsConfiguration(const PostResultsConfiguration&) = delete;
    PostResultsConfiguration& operator=(const PostResultsConfiguration&) = delete;

    FileLocation TemporaryDirectory() const override;
    FileLocation NormalCollectionDirectory() const override { return m_normalBufferDirectory; }
    FileLocation FastCollectionDirectory() const override { return m_fastBufferDirectory; }
    FileLocation ForwardingDirectory() const override;
    FileLocation DebugDirectory() const override;
    NullOr<FileLocation> NormalInputCarbonCopyDirectory() const override;
    NullOr<FileLocation> FastInputCarbonCopyDirectory() const override;
    NullOr<FileLocation> NormalRawCarbonCopyDirectory() const override;
    NullOr<FileLocation> FastRawCarbonCopyDirectory() const override;
    FileLocation NextNormalCollectionDirectoryFile() override { return m_normalCounter.Next(); }
    FileLocation NextFastCollectionDirectoryFile() override { return m_fastCounter.Next(); }
    FileLocation NextForwardingDirectoryFile() override { return m_forwardingCounter.Next(); }
    NullOr<FileLocation> NextNormalRawCarbonDirectoryFile() override;
    NullOr<FileLocation> NextFastRawCarbonDirectoryFile() override;

    TimeInterval ForwardingInterval() const override;
    uint64_t ForwardingSizeLimit() const override;
    uint64_t FastQuestionForwardingSizeLimit() const override;
    CopiedUString<UTF8> ForwardingURL() const override;
    TimeInterval ForwardingTimeout() const override;
    // Empty while the relay holds no decryption keys; the certificate is reloaded at most once a minute.
    AutoX509 EncryptionRecipient() const override;
    const EVP_CIPHER* EncryptionCipher() const override;

    TimeInterval PlugInTimeout() const { return m_plugInTimeout; }
    uint32_t GetBufferDirectoryMaxSize() const;
    uint32_t GetBufferDirectoryMaxCount() const;
    uint32_t GetFastBufferDirectoryMaxSize() const;
    uint32_t GetFastBufferDirectoryMaxCount() const;

    // Forgets every remembered carbon-copy check (of all instances), so the next use checks again.
    static void InvalidateCarbonCopy();

    // Reloads the keys first when their directory changed.
    std::vector<EncryptionCredentials> DecryptionRecipients() const;
    void ReloadDecryptionConfiguration() const;
    void ReloadEncryptionCertFromMasthead() const;
    void ReloadDecryptionConfigurationIfNecessary() const;

private:
    NullOr<FileLocation> NextRawCarbonFile(const NullOr<FileLocation>& directory,
                                           std::unique_ptr<PostResultsFileCounter>& counter);

    FileLocation m_normalBufferDirectory;
    FileLocation m_fastBufferDirectory;
    PostResultsFileCounter m_normalCounter;
    PostResultsFileCounter m_fastCounter;
    PostResultsFileCounter m_forwardingCounter;
    std::unique_ptr<PostResultsFileCounter> m_normalRawCounter;
    std::unique_ptr<PostResultsFileCounter> m_fastRawCounter;
    TimeInterval m_plugInTimeout;
    EncryptionCertificateSource m_encryptionCertificateSource;
    Clock m_clock;

    mutable UnixPlatform::Mutex m_credentialsLock;
    mutable std::vector<EncryptionCredentials> m_decryptionCredentials;
    mutable std::unique_ptr<DirectoryChangeWatcher> m_credentialsWatcher;
    mutable AutoX509 m_encryptionCertificate;
    mutable TimeMark m_lastCertificateLoad;
};
