// X.509 from outside: the first byte picks a certificate in DER, one or more in PEM, a CRL in DER or a
// certificate request in PEM. Whatever reads is read out through the accessors the relay uses, checked
// against the development PKI's owner, and a certificate writes to DER that reads back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/DebuggableException.h"
#include "crypto/AutoBIO.h"
#include "crypto/Keys.h"
#include "crypto/X509CRL.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Request.h"
#include "crypto/X509Stack.h"
#include "fuzz/crypto/FuzzCrypto.h"

namespace {

// Swallows DebuggableException alone, so a refusal by one accessor does not keep the next from
// running. std::abort is not an exception and still ends the process from inside a Try.
template <class F>
void Try(F f)
{
    try {
        f();
    } catch (const DebuggableException&) {
    }
}

// Parsed on the first call and kept by the static for the life of the process. Callers get a
// borrowed pointer and must not free it.
X509* Owner()
{
    static const AutoX509 owner = [] {
        const std::string pem = fuzz::DevelopmentPKIFile("owner.cert.pem");
        AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
        return PEMReadX509(bio);
    }();
    return owner.Get();
}

// Gives each accessor a Try of its own, because a certificate that parses may still lack a name,
// an extension or a usable key. With one shared Try, the first failure would hide all the
// accessors after it.
void Inspect(X509* certificate)
{
    Try([&] { GetVersion(certificate); });
    Try([&] { SerialNumber(certificate); });
    Try([&] { NotAfter(certificate); });
    Try([&] { CertificateValidityInterval(certificate); });
    Try([&] { FirstCommonName(certificate); });
    Try([&] { FirstOrganization(certificate); });
    Try([&] { SHA1Hash(certificate); });
    Try([&] { SubjectAltName(certificate); });
    Try([&] { CacheExtensions(certificate); });
    Try([&] { SerialNumbersAreEqual(certificate, Owner()); });
    Try([&] { PublicKeysAreEqual(certificate, Owner()); });
    Try([&] { IdenticalForCertificateLookup(certificate, Owner()); });
    Try([&] { IsSignedBy(certificate, GetPublicKey(Owner())); });
    Try([&] { GetPublicKey(certificate); });
    Try([&] {
        // The first encoding is compared with the second, not with the input, so input bytes that
        // differ from what WriteX509 produces are no failure in themselves. The counts are
        // compared first, which keeps memcmp within both arrays.
        const SizedAutoArray<unsigned char> der = WriteX509(certificate);
        AutoX509 back = CreateX509(ConstData(der.begin, der.end));
        const SizedAutoArray<unsigned char> again = WriteX509(back);
        if (again.Count() != der.Count() || std::memcmp(again.begin, der.begin, der.Count()) != 0)
            std::abort();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::StartCrypto();
    if (size == 0)
        return 0;
    // The selector byte is not part of the payload. The size check above must come first, since
    // both data + 1 and data[0] need at least one byte. A first byte of 6 gives 6 % 4 = 2, the CRL
    // case, and a lone selector byte leaves an empty payload.
    const ConstData input(data + 1, data + size);
    switch (data[0] % 4) {
    case 0:
        Try([&] {
            AutoX509 certificate = CreateX509(input);
            Inspect(certificate);
        });
        break;
    case 1:
        Try([&] {
            AutoBIO bio = NewBIO(input);
            AutoX509Stack certificates = PEMReadOneOrMoreX509(bio);
            // Failures are caught inside Inspect, so one odd certificate does not stop the others
            // from being inspected or the issuer lookup after the loop.
            for (int i = 0; i < X509Count(certificates); ++i)
                Inspect(X509At(certificates, i));
            FindIssuerCertificate(certificates, Owner());
        });
        break;
    case 2:
        Try([&] {
            AutoX509_CRL crl = CreateX509_CRL();
            ConstBuffer buffer(input);
            ReadX509_CRL(buffer, crl);
            // The inner Try lets a CRL that the owner did not sign, or one whose key ID cannot be
            // read, still reach the issuer lookup. A failed ReadX509_CRL goes to the outer Try and
            // skips all of these.
            Try([&] { IsSignedBy(crl, GetPublicKey(Owner())); });
            Try([&] { KeyIDExtension(crl); });
            AutoX509Stack issuers = CreateX509Stack();
            PushX509(issuers, Owner());
            FindIssuingCertificate(crl, issuers);
        });
        break;
    default:
        Try([&] {
            AutoBIO bio = NewBIO(input);
            PEMReadX509_REQ(bio);
        });
        break;
    }
    return 0;
}
