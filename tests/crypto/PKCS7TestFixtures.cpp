#include "PKCS7TestFixtures.h"

#include "core/ConstData.h"
#include "crypto/AutoBIO.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace PKCS7Fixtures {

AutoX509 LoadCertificateFile(const std::string& path)
{
    const std::string pem = ReadText(path);
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return PEMReadX509(bio);
}

AutoEVP_PKEY LoadKeyFile(const std::string& path)
{
    const std::string pem = ReadText(path);
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return ReadPrivateKey(bio, ConstData());
}

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool RunOpenSSL(const std::string& arguments)
{
    const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::vector<unsigned char> SignFileWith(const std::string& pki, const std::string& file, const std::string& signer,
                                        const std::string& digest, const std::string& directory,
                                        const std::string& extra)
{
    static int counter = 0;
    const std::string out = directory + "/signature" + std::to_string(++counter) + ".der";
    const std::string arguments = "smime -sign -binary -outform DER -md " + digest + " " + extra + " -signer '" +
                                  pki + signer + ".cert.pem' -inkey '" + pki + signer + ".key.pem" +
                                  "' -certfile '" + pki + "chain.pem" + "' -in '" + file + "' -out '" + out + "'";
    if (!RunOpenSSL(arguments))
        throw std::runtime_error("openssl " + arguments + " failed");
    return ReadBytes(out);
}

void MakeExpiredSignerWith(const std::string& pki, const std::string& directory)
{
    const std::string d = "'" + directory + "/";
    WriteBytes(directory + "/expiredsigner.ext",
               "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n");
    WriteBytes(directory + "/chain.pem", ReadText(pki + "chain.pem"));
    const bool made =
        RunOpenSSL("req -new -newkey rsa:2048 -nodes -keyout " + d +
                   "expiredsigner.key.pem' -subj '/CN=expired signer/O=KIV Development' -out " + d +
                   "expiredsigner.csr'") &&
        RunOpenSSL("x509 -req -in " + d + "expiredsigner.csr' -CA '" + pki + "owner.cert.pem' -CAkey '" + pki +
                   "owner.key.pem' -CAcreateserial -CAserial " + d + "expiredsigner.srl' -days -1 -extfile " + d +
                   "expiredsigner.ext' -out " + d + "expiredsigner.cert.pem'");
    if (!made)
        throw std::runtime_error("cannot make the expired signer");
}

} // namespace PKCS7Fixtures
