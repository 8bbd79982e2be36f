#pragma once

// Doubles and set-up of the parent requester's tests: the protected-secrets hooks over an in-memory pair of
// password files, a fixed download throttle, a notification sink that records what arrives, OpenSSL start-up
// with the build's crypto library, and the local client's key storage filled from the test PKI.

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/OpenSSLInitialization.h"
#include "http/client/RelayUpstreamHooks.h"
#include "settings/ProtectedSecrets.h"

namespace clienttest {

class FakeSecrets : public ProtectedSecretsHooks {
public:
    FakeSecrets();
    ~FakeSecrets() override;

    AutoUString<UTF8> Obfuscate(const UStringRef<UTF8>& text) override;
    bool UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& key,
                            const UStringRef<UTF8>& obfuscated) override;
    AutoUString<UTF8> Unobfuscate(const UStringRef<UTF8>& stored) override;
    AutoUString<UTF8> RetrievePasswordFromFile(const UStringRef<UTF8>& key) override;

    // "" when the file holds nothing under the key.
    std::string Stored(ConfigObfuscatorFile file, const std::string& key);
    // How many times a password was looked up in the files.
    int Retrievals() const { return m_retrievals.load(); }

private:
    ProtectedSecretsHooks* m_previous;
    std::atomic<int> m_retrievals{0};
    std::mutex m_mutex;
    std::map<std::pair<int, std::string>, std::string> m_files;
};

class FixedThrottle : public DownloadThrottleSource {
public:
    uint64_t GetDownloadLimitBytesPerSecond() const override { return rate; }
    CopiedUString<UTF8> GetThrottleGroup() const override;
    bool GetDynamicThrottleEnabled() const override { return dynamic; }
    uint64_t GetDynamicThrottleMaxBytesPerSecond() const override { return 9000; }
    uint64_t GetDynamicThrottleMinBytesPerSecond() const override { return 90; }
    uint32_t GetDynamicThrottlePercentage() const override { return 150; }

    uint64_t rate = 0;
    bool dynamic = false;
};

class RecordingSink : public IncomingNotificationSink {
public:
    void QueueNotification(const UStringRef<UTF8>& json) override;
    // Waits until n notifications have arrived (by default up to a minute: far beyond any run).
    bool WaitFor(size_t n, int timeoutMs = 60000);
    std::vector<std::string> Received();

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_received;
};

// Defined inline: only test executables know the build's library directory.
inline void StartOpenSSL()
{
#ifdef KIV_LIBRARY_DIR
    ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);
#endif
    InitializeOpenSSL(false);
}
// Points the local client's storage at root/client and, when asked, puts the test PKI's client certificate,
// the CA certificate and the key into its KeyStorage directory.
void SetUpClientStorage(const std::string& root, bool withCredentials);
// Settings of the relay's own file.
void SetNumber(const char* component, const char* section, const char* name, uint32_t value);
void SetText(int type, const char* component, const char* section, const char* name, const std::string& value);
std::string Text(int type, const char* component, const char* section, const char* name);

}  // namespace clienttest
