#pragma once
// DeploymentMasthead: the process-wide holder of the deployment's action-site masthead (the file that
// "KIVClientActionMastheadPath" names). Update reloads the file when its modification time changed,
// verifies it as an action-site masthead, files it in the masthead collection and installs its hash
// algorithms and TLS cipher list; the readers hand out copies of what the held masthead says.
//
// Locks: the parameters mutex, then the masthead mutex, then the collection's lock and the allow-lists' and
// cipher list's own locks. The masthead time is atomic: Update compares it without a lock.

#include <atomic>
#include <cstdint>

#include "core/MutexGuarded.h"
#include "crypto/PKCS7SignatureSet.h"
#include "crypto/X509Certificate.h"
#include "formats/URL.h"
#include "site/DeploymentMastheadLocation.h"
#include "site/MastheadItem.h"
#include "site/MastheadParams.h"
#include "text/CopiedUString.h"
#include "text/time/TimeInterval.h"

constexpr TimeInterval cLegacyClientCertificateValidity = TimeInterval(3650LL * 86400 * 1000000);
constexpr TimeInterval cDefaultClientCertificateRefreshBeforeExpirationPeriod = TimeInterval(45LL * 86400 * 1000000);

// Turns the text of the masthead's "Encryption-Certificate" part into the certificate; the result
// forwarding installs its reader, the default takes the part's first PEM certificate.
using EncryptionCertificateReader = AutoX509 (*)(const UStringRef<UTF8>& partText);
void SetEncryptionCertificateReader(EncryptionCertificateReader reader);

class DeploymentMasthead {
public:
    DeploymentMasthead() = default;
    DeploymentMasthead(const DeploymentMasthead&) = delete;
    DeploymentMasthead& operator=(const DeploymentMasthead&) = delete;

    // Reloads when the file's modification time changed. Failures propagate and keep the held masthead. The file
    // is examined only when its change watch (platform/FileChangeWatch.h, looked at with the settings files:
    // MarkBesideSettings) says it may have changed since the last examination that found it as held, or when it is
    // not watched.
    void Update();
    MastheadParams GetParameters();
    // Whether the parameters' minimum supported relay level is set (not 0.0.0.0), after Update: read once per
    // computation of the parameters, without copying them.
    bool MinimumSupportedRelayLevelSet();
    // How many times the parameters were computed, and how many status calls Update made on the file.
    uint64_t ParameterComputations();
    uint64_t StatusCalls() const;
    MastheadItem GetMastheadItem() const;
    URL GatherURL() const;
    uint32_t SerialNumber() const;
    CopiedUString<UTF8> Organization() const;
    bool RequireTLS12() const;
    SignatureSet TrustedSigners() const;
    // The certificate of the held (verified) masthead's encryption-certificate part; empty without one.
    AutoX509 EncryptionCertificate() const;

    void SetAllowableHashAlgorithms();
    void LogAllowableHashAlgorithms();
    void SetTLSCipherList();
    void LogTLSCipherList();

private:
    static constexpr int64_t earliest = INT64_MIN;

    // Under the parameters mutex: Update, then the parameters computed again when the masthead time moved.
    void RefreshParameters(MastheadParams& parameters);

    MutexGuarded<MastheadParams> m_parameters;
    std::atomic<int64_t> m_mastheadTime{earliest};
    // The file's watch mark taken before the last examination that found it as held (0: none).
    std::atomic<uint64_t> m_watchMark{0};
    std::atomic<uint64_t> m_statusCalls{0};
    int64_t m_parametersTime = earliest;  // under the parameters mutex
    bool m_minimumRelayLevelSet = false;  // under the parameters mutex
    uint64_t m_parameterComputations = 0;  // under the parameters mutex
    MutexGuarded<MastheadItem> m_masthead;
    bool m_fipsChangeLogged = false;  // under the masthead mutex
};

DeploymentMasthead& TheDeploymentMasthead();

// Before the crypto library is loaded: false when the masthead file does not exist, else whether its
// (unverified) headers ask for FIPS cryptography. The location's exception propagates.
bool DeploymentMastheadRequiresFIPSCryptography();
