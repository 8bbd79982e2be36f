#pragma once
// "##SE001" documents for the harness, made and opened with the openssl command: the signature (seven bytes and
// a zero), then PKCS#7 enveloped data in DER, in streaming form (indefinite lengths) as clients write it and as
// the relay's decryptor reads it. A client sealing its report to the relay's certificate, a parent holding the
// key of the deployment's report-encryption certificate.

#include <map>
#include <mutex>
#include <string>

namespace e2e {

// The bytes sealed to the certificate (a PEM file); workDir holds the temporary files. Throws when openssl fails.
std::string Seal(const std::string& bytes, const std::string& certificate, const std::string& workDir);

// Opens "##SE001" documents with one key pair; remembers what it opened (a parent's posts are read again and again).
class SealOpener {
public:
    SealOpener(std::string certificate, std::string key, std::string workDir)
        : m_certificate(std::move(certificate)), m_key(std::move(key)), m_workDir(std::move(workDir))
    {
    }
    // The content of the document, without its signature; false when the key does not open it.
    bool Open(const std::string& document, std::string& content);

private:
    std::string m_certificate;
    std::string m_key;
    std::string m_workDir;
    std::mutex m_lock;
    std::map<std::string, std::pair<bool, std::string>> m_opened;
    unsigned m_files = 0;
};

}  // namespace e2e
