/*
 * Builds an RSA key and an X.509 certificate in memory, signs the certificate with that key and
 * writes both as PEM files named after the address. PEMText turns the output of an OpenSSL PEM
 * writer into a string through a memory BIO, and WriteFile stores it. The certificate needs its
 * fields and extensions in place before it is signed, because the signature covers them.
 */
#include "SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>

namespace e2e {

namespace {

std::string PEMText(const std::function<int(BIO*)>& write)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    if (!out || write(out.get()) != 1) throw std::runtime_error("cannot write a PEM text");
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

SelfSignedCertificate MakeSelfSignedCertificate(const std::string& address, const std::string& folder)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert) throw std::runtime_error("cannot make a key or certificate");
    // X.509 counts versions from 0, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago until a day from now, so a clock slightly behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(address.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::string alternative = "IP:" + address;
    for (const auto& ext : {std::make_pair(NID_subject_alt_name, alternative.c_str()),
                            std::make_pair(NID_basic_constraints, "critical,CA:TRUE")}) {
        X509_EXTENSION* made = X509V3_EXT_conf_nid(nullptr, &v3, ext.first, ext.second);
        if (!made) throw std::runtime_error("cannot make a certificate extension");
        // X509_add_ext stores a copy, so the one made here is freed by hand.
        X509_add_ext(cert.get(), made, -1);
        X509_EXTENSION_free(made);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign a certificate");

    SelfSignedCertificate made;
    made.pem = PEMText([&](BIO* out) { return PEM_write_bio_X509(out, cert.get()); });
    made.certificateFile = folder + "/" + address + ".crt";
    made.keyFile = folder + "/" + address + ".key";
    WriteFile(made.certificateFile, made.pem);
    // No cipher and no passphrase are given, so the key file is unencrypted and can be loaded
    // without a prompt.
    WriteFile(made.keyFile, PEMText([&](BIO* out) {
                  return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
              }));
    return made;
}

}  // namespace e2e
