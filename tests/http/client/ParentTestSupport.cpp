#include "http/client/ParentTestSupport.h"

#include <chrono>
#include <cstdlib>

#include "crypto/OpenSSLInitialization.h"
#include "http/client/ScriptedServer.h"
#include "http/server/HTTPText.h"
#include "settings/ConfigurationType.h"
#include "settings/ConfigurationNumber.h"
#include "text/MakeUString.h"

namespace clienttest {

FakeSecrets::FakeSecrets() : m_previous(SetProtectedSecretsHooks(this)) {}

FakeSecrets::~FakeSecrets() { SetProtectedSecretsHooks(m_previous); }

AutoUString<UTF8> FakeSecrets::Obfuscate(const UStringRef<UTF8>& text)
{
    return MakeUString(HTTPText::Ref("{obf}" + HTTPText::Std(text)));
}

bool FakeSecrets::UpdatePasswordFile(ConfigObfuscatorFile file, const UStringRef<UTF8>& key,
                                     const UStringRef<UTF8>& obfuscated)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[{static_cast<int>(file), HTTPText::Std(key)}] = HTTPText::Std(obfuscated);
    return true;
}

AutoUString<UTF8> FakeSecrets::Unobfuscate(const UStringRef<UTF8>& stored)
{
    std::string text = HTTPText::Std(stored);
    if (text.rfind("{obf}", 0) == 0) text.erase(0, 5);
    return MakeUString(HTTPText::Ref(text));
}

AutoUString<UTF8> FakeSecrets::RetrievePasswordFromFile(const UStringRef<UTF8>& key)
{
    ++m_retrievals;
    // The client's file first, then the relay's.
    for (int file : {static_cast<int>(cLocalClientPasswordFile), static_cast<int>(cRelayPasswordFile)}) {
        const std::string value = Stored(static_cast<ConfigObfuscatorFile>(file), HTTPText::Std(key));
        if (!value.empty()) return MakeUString(HTTPText::Ref(value));
    }
    return AutoUString<UTF8>();
}

std::string FakeSecrets::Stored(ConfigObfuscatorFile file, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_files.find({static_cast<int>(file), key});
    return found == m_files.end() ? std::string() : found->second;
}

CopiedUString<UTF8> FixedThrottle::GetThrottleGroup() const { return CopiedUString<UTF8>(U8("ipaddress")); }

void RecordingSink::QueueNotification(const UStringRef<UTF8>& json)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(HTTPText::Std(json));
    }
    m_arrived.notify_all();
}

bool RecordingSink::WaitFor(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= n; });
}

std::vector<std::string> RecordingSink::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void SetUpClientStorage(const std::string& root, bool withCredentials)
{
    const std::string storage = root + "/client";
    Shell("mkdir -p '" + storage + "/KeyStorage'");
    SetText(cConfigurationServer, "TrennavarClient", "GlobalOptions", "StoragePath", storage);
    if (!withCredentials) return;
    const PKI& pki = TestPKI();
    const std::string keys = storage + "/KeyStorage/";
    WriteFileText(keys + "__ClientCertificate.crt", ReadFileText(pki.clientCert));
    WriteFileText(keys + "__ClientCACertificate.crt", ReadFileText(pki.caCert));
    WriteFileText(keys + "__ClientKey.pvk", ReadFileText(pki.clientKey));
}

void SetNumber(const char* component, const char* section, const char* name, uint32_t value)
{
    ConfigurationNumber(cConfigurationClient, HTTPText::Ref(component), HTTPText::Ref(section), HTTPText::Ref(name), 0)
        .Set(value);
}

void SetText(int type, const char* component, const char* section, const char* name, const std::string& value)
{
    ConfigurationString(static_cast<ConfigurationType>(type), HTTPText::Ref(component), HTTPText::Ref(section),
                        HTTPText::Ref(name), U8(""))
        .Set(HTTPText::Ref(value));
}

std::string Text(int type, const char* component, const char* section, const char* name)
{
    return HTTPText::Std(ConfigurationString(static_cast<ConfigurationType>(type), HTTPText::Ref(component),
                                             HTTPText::Ref(section), HTTPText::Ref(name), U8(""))
                             .value.Ref());
}

}  // namespace clienttest
