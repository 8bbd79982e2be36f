#include "RevocationTestPKI.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/Buffer.h"
#include "crypto/X509Files.h"
#include "SecretsTestSupport.h"

namespace secretstest {

namespace {

const char kCAExtensions[] =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign,digitalSignature\n"
    "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";
const char kLeafExtensions[] =
    "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid\n";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

void MakeKey(const std::string& path)
{
    MustRun("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + Quote(path));
}

size_t HeaderLength(const std::string& der, size_t at, size_t& length)
{
    const unsigned char first = static_cast<unsigned char>(der.at(at + 1));
    if (first < 0x80) {
        length = first;
        return 2;
    }
    const size_t count = first & 0x7F;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(der.at(at + 2 + i));
    return 2 + count;
}

std::string DERLength(size_t length)
{
    if (length < 0x80) return std::string(1, static_cast<char>(length));
    std::string bytes;
    for (; length != 0; length >>= 8) bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

}  // namespace

std::string MustRun(const std::string& command)
{
    int status = 0;
    const std::string output = Run(command + " 2>&1", &status);
    if (status != 0) {
        ADD_FAILURE() << command << "\n" << output;
        throw std::runtime_error("command failed");
    }
    return output;
}

TestCA::TestCA(const std::string& directory, const std::string& name, const std::string& subject)
    : m_folder(directory + "/" + name), m_name(name), m_key(m_folder + "/key.pem"), m_certificate(m_folder + "/cert.pem")
{
    std::filesystem::create_directories(m_folder);
    MakeKey(m_key);
    WriteFile(m_folder + "/ext.cnf", kCAExtensions);
    MustRun("openssl req -new -key " + Quote(m_key) + " -subj " + Quote(subject.empty() ? "/CN=" + name : subject) +
            " -out " + Quote(m_folder + "/req.pem"));
    MustRun("openssl x509 -req -in " + Quote(m_folder + "/req.pem") + " -signkey " + Quote(m_key) +
            " -days 3650 -set_serial 1 -extfile " + Quote(m_folder + "/ext.cnf") + " -out " + Quote(m_certificate));
}

TestCA::TestCA(const std::string& directory, const std::string& name, const TestCA& issuer, const std::string& subject,
               const std::string& keyOf, const std::string& serial)
    : m_folder(directory + "/" + name), m_name(name), m_key(m_folder + "/key.pem"), m_certificate(m_folder + "/cert.pem")
{
    std::filesystem::create_directories(m_folder);
    if (keyOf.empty()) {
        MakeKey(m_key);
    } else {
        std::filesystem::copy_file(keyOf, m_key);
    }
    WriteFile(m_folder + "/ext.cnf", kCAExtensions);
    MustRun("openssl req -new -key " + Quote(m_key) + " -subj " + Quote(subject.empty() ? "/CN=" + name : subject) +
            " -out " + Quote(m_folder + "/req.pem"));
    MustRun("openssl x509 -req -in " + Quote(m_folder + "/req.pem") + " -CA " + Quote(issuer.m_certificate) +
            " -CAkey " + Quote(issuer.m_key) + " -days 3650 -set_serial " + (serial.empty() ? "0x77" : serial) +
            " -extfile " + Quote(m_folder + "/ext.cnf") + " -out " + Quote(m_certificate));
}

std::string TestCA::Issue(const std::string& name, const std::string& serialHex, const std::string& extensions) const
{
    const std::string key = m_folder + "/" + name + ".key.pem";
    const std::string certificate = m_folder + "/" + name + ".cert.pem";
    MakeKey(key);
    WriteFile(m_folder + "/leaf.cnf", extensions.empty() ? std::string(kLeafExtensions) : extensions);
    MustRun("openssl req -new -key " + Quote(key) + " -subj " + Quote("/CN=" + name) + " -out " +
            Quote(m_folder + "/" + name + ".req.pem"));
    MustRun("openssl x509 -req -in " + Quote(m_folder + "/" + name + ".req.pem") + " -CA " + Quote(m_certificate) +
            " -CAkey " + Quote(m_key) + " -days 3650 -set_serial 0x" + serialHex + " -extfile " +
            Quote(m_folder + "/leaf.cnf") + " -out " + Quote(certificate));
    return certificate;
}

std::string TestCA::MakeCRL(const std::string& fileName, const CRLOptions& options) const
{
    const std::string index = m_folder + "/" + fileName + ".index.txt";
    std::string entries;
    for (const std::string& serial : options.revokedSerials) {
        entries += "R\t351231000000Z\t240101000000Z\t" + serial + "\tunknown\t/CN=revoked" + serial + "\n";
    }
    WriteFile(index, entries);
    std::string config = "[ca]\ndefault_ca = ca_default\n[ca_default]\ndatabase = " + index +
                         "\ndefault_md = sha256\ndefault_crl_days = 30\ncrl_extensions = crl_ext\n[crl_ext]\n";
    if (options.authorityKeyID) config += "authorityKeyIdentifier = keyid:always\n";
    for (const std::string& line : options.extensionLines) config += line + "\n";
    config += "[idp]\nfullname = URI:http://crl.example.test/kiv.crl\n";
    const std::string cnf = m_folder + "/" + fileName + ".cnf";
    WriteFile(cnf, config);
    const std::string pem = m_folder + "/" + fileName + ".pem";
    const std::string der = m_folder + "/" + fileName;
    MustRun("openssl ca -batch -gencrl -config " + Quote(cnf) + " -keyfile " + Quote(m_key) + " -cert " +
            Quote(m_certificate) + " -crl_lastupdate " + options.thisUpdate + " -crl_nextupdate 20350101000000Z -out " +
            Quote(pem));
    MustRun("openssl crl -in " + Quote(pem) + " -outform DER -out " + Quote(der));
    return der;
}

std::string CertificateDER(const std::string& path)
{
    const std::string der = path + ".der";
    MustRun("openssl x509 -in '" + path + "' -outform DER -out '" + der + "'");
    return ReadFile(der);
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string ContextSetOf(const std::vector<std::string>& encodings)
{
    std::string body;
    for (const std::string& encoding : encodings) body += encoding;
    return "\xA1" + DERLength(body.size()) + body;
}

std::string TBSCertList(const std::string& crlPath)
{
    const std::string der = ReadFile(crlPath);
    size_t outer = 0, inner = 0;
    const size_t outerHeader = HeaderLength(der, 0, outer);
    const size_t innerHeader = HeaderLength(der, outerHeader, inner);
    return der.substr(outerHeader, innerHeader + inner);
}

AutoX509 LoadCertificate(const std::string& path) { return ReadX509File(FileLocationFromUTF8(path)); }

AutoX509_CRL LoadCRL(const std::string& derPath)
{
    const std::string der = ReadFile(derPath);
    AutoX509_CRL crl = CreateX509_CRL();
    ConstBuffer buffer(ConstData(der.data(), der.size()));
    ReadX509_CRL(buffer, crl);
    return crl;
}

}  // namespace secretstest
