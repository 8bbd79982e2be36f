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

    // Reloads when the file's modification time changed. Failures propagate and keep the held masthead.
    void Update();
    MastheadParams GetParameters();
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

    MutexGuarded<MastheadParams> m_parameters;
    std::atomic<int64_t> m_mastheadTime{earliest};
    int64_t m_parametersTime = earliest;  // under the parameters mutex
    MutexGuarded<MastheadItem> m_masthead;
    bool m_fipsChangeLogged = false;  // under the masthead mutex
};

DeploymentMasthead& TheDeploymentMasthead();

// Before the crypto library is loaded: false when the masthead file does not exist, else whether its
// (unverified) headers ask for FIPS cryptography. The location's exception propagates.
bool DeploymentMastheadRequiresFIPSCryptography();
