/*
 * Converts between plain bytes and "##SE001" documents by running the openssl command on temporary
 * files in a work folder. Seal encrypts to a certificate and puts the signature in front.
 * SealOpener::Open strips the signature, decrypts and keeps the outcome, so the same document
 * costs one openssl run.
 */
#include "SealedResults.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

// The length is given because the text holds a zero byte, at which a plain literal would end: 8
// bytes, not 7.
const std::string kSignature("##SE001\0", 8);

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Run(const std::string& arguments)
{
    return std::system(("openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::string Seal(const std::string& bytes, const std::string& certificate, const std::string& workDir)
{
    // The names are fixed, so two calls at the same time need different work folders.
    const std::string plain = workDir + "/seal.plain";
    const std::string sealed = workDir + "/seal.der";
    WriteBytes(plain, bytes);
    const bool ok = Run("smime -encrypt -aes256 -stream -binary -outform DER -in '" + plain + "' -out '" + sealed + "' '" +
                        certificate + "'");
    const std::string envelope = ReadBytes(sealed);
    ::unlink(plain.c_str());
    ::unlink(sealed.c_str());
    if (!ok || envelope.empty()) throw std::runtime_error("openssl cannot seal to " + certificate);
    return kSignature + envelope;
}

bool SealOpener::Open(const std::string& document, std::string& content)
{
    if (document.compare(0, kSignature.size(), kSignature) != 0) return false;
    // Held during the openssl run too, so a second caller with the same document waits and then
    // finds the stored outcome.
    std::lock_guard<std::mutex> hold(m_lock);
    auto known = m_opened.find(document);
    if (known == m_opened.end()) {
        const std::string stem = m_workDir + "/open-" + std::to_string(++m_files);
        WriteBytes(stem + ".der", document.substr(kSignature.size()));
        const bool ok = Run("smime -decrypt -binary -inform DER -in '" + stem + ".der' -recip '" + m_certificate +
                            "' -inkey '" + m_key + "' -out '" + stem + ".plain'");
        // A failure is stored as well, with empty content, and is not tried again.
        known = m_opened.emplace(document, std::make_pair(ok, ok ? ReadBytes(stem + ".plain") : std::string())).first;
        ::unlink((stem + ".der").c_str());
        ::unlink((stem + ".plain").c_str());
    }
    content = known->second.second;
    return known->second.first;
}

}  // namespace e2e
