// Revocation of the report-encryption certificate by indirect revocation lists, with carriers made by the
// openssl command from the development PKI: only a carrier of a masthead signer's owner level counts.

#include "results/EncryptionCertificateRevocationPolicy.h"

#include "crypto/CRLSupportingCertificates.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509CRL.h"

#include "ResultsTestSupport.h"

using namespace resultstest;

namespace {

// Checks when a certificate listed in an indirect revocation list counts as revoked. The fixture
// builds two CRLs with openssl: a list from the owner, and a carrier that holds this list in an
// extension, with or without the issuer's certificate beside it. Revoked puts a carrier into a new
// store and asks it about the client certificate under a given policy. Where the real policy must
// refuse a carrier that has been stored, the test first asks with a policy that authorises
// everything, so the refusal can only come from the policy.
const char kSupporting[] = "1.3.6.1.4.1.78129.7 = DER:";
// After "DER:" openssl takes hex digits and uses those bytes unchanged as the extension's value,
// so callers append the output of Hex directly.
const char kIndirect[] = "1.3.6.1.4.1.78129.4 = DER:";

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a plain char may be negative from 0x80 up, and the shift would
    // then give a negative index.
    for (unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string DERLength(size_t length)
{
    // Lengths below 128 are a single byte. Longer ones need a count byte first: 300 is 0x012C, so
    // the result is 82 01 2C.
    if (length < 0x80)
        return std::string(1, static_cast<char>(length));
    std::string digits;
    // Takes the lowest byte first and inserts each at the front, which leaves the digits in
    // big-endian order.
    for (size_t rest = length; rest != 0; rest >>= 8)
        digits.insert(digits.begin(), static_cast<char>(rest & 0xFF));
    return std::string(1, static_cast<char>(0x80 | digits.size())) + digits;
}

// The length of the header at the offset, and the content length it announces.
size_t Header(const std::string& der, size_t at, size_t& content)
{
    // The offset must point at a one-byte tag with its whole length field present. For 30 82 01 2C
    // the content is 300 and the header 4 bytes.
    const unsigned char first = static_cast<unsigned char>(der[at + 1]);
    if (first < 0x80) {
        content = first;
        return 2;
    }
    content = 0;
    for (unsigned i = 0; i < (first & 0x7Fu); ++i)
        content = (content << 8) | static_cast<unsigned char>(der[at + 2 + i]);
    return 2 + (first & 0x7Fu);
}

// Authorises every carrier: shows that a carrier is stored and lists the certificate.
class AuthorisesAll : public IndirectRevocationPolicy {
public:
    bool IndirectRevocationIsAuthorized(X509*, X509_CRL*) const override { return true; }
};

class EncryptionCertificateRevocationTest : public ResultsTest {
protected:
    static void SetUpTestSuite() { StartOpenSSL(); }

    std::string CertificateDER(const std::string& name)
    {
        const std::string der = Path(name + ".der");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns a string.
        EXPECT_TRUE(RunOpenSSL("x509 -in '" + DevPKIFile(name + ".cert.pem") + "' -outform DER -out '" + der + "'"));
        return ReadFile(der);
    }

    // A CRL of the PKI's certificate and key revoking the serials (hex), with extra extension lines; its DER.
    std::string MakeCRL(const std::string& file, const std::string& issuer, const std::vector<std::string>& serials,
                        const std::vector<std::string>& lines)
    {
        std::string entries;
        // Each entry is a tab-separated line of openssl's CA database: state, expiry, revocation
        // date, serial, file and subject. With no serials the database is empty and the CRL
        // revokes nothing itself.
        for (const std::string& serial : serials)
            entries += "R\t351231000000Z\t240101000000Z\t" + serial + "\tunknown\t/CN=revoked" + serial + "\n";
        WriteFile(Path(file + ".index"), entries);
        std::string config = "[ca]\ndefault_ca = d\n[d]\ndatabase = " + Path(file + ".index") +
                             "\ndefault_md = sha256\ndefault_crl_days = 30\ncrl_extensions = e\n[e]\n"
                             "authorityKeyIdentifier = keyid:always\n";
        // The section [e] stands last in the configuration, so lines appended here become CRL
        // extensions.
        for (const std::string& line : lines)
            config += line + "\n";
        WriteFile(Path(file + ".cnf"), config);
        EXPECT_TRUE(RunOpenSSL("ca -batch -gencrl -config '" + Path(file + ".cnf") + "' -keyfile '" +
                               DevPKIFile(issuer + ".key.pem") + "' -cert '" + DevPKIFile(issuer + ".cert.pem") +
                               "' -out '" + Path(file + ".pem") + "'"));
        // The ca command writes PEM, so a second command converts it. The DER file takes the bare
        // name, without a suffix.
        EXPECT_TRUE(RunOpenSSL("crl -in '" + Path(file + ".pem") + "' -outform DER -out '" + Path(file) + "'"));
        return ReadFile(Path(file));
    }

    // The carrier issued by `issuer`, carrying the list of the owner revoking the client certificate.
    AutoX509_CRL Carrier(const std::string& issuer, bool supporting)
    {
        const std::string list = MakeCRL("list.crl", "owner", {"1006"}, {});
        size_t outer = 0, inner = 0;
        const size_t outerHeader = Header(list, 0, outer);
        const std::string tbs = list.substr(outerHeader, Header(list, outerHeader, inner) + inner);
        std::vector<std::string> lines = {kIndirect + Hex(tbs)};
        if (supporting) {
            const std::string certificate = CertificateDER(issuer);
            // A1 is the constructed context tag [1]; it wraps the complete certificate, so its
            // length is that of the whole DER encoding.
            lines.push_back(kSupporting + Hex("\xA1" + DERLength(certificate.size()) + certificate));
        }
        // The carrier gets no serials of its own: the client can be revoked only through the
        // embedded list.
        const std::string der = MakeCRL(issuer + "-carrier.crl", issuer, {}, lines);
        AutoX509_CRL crl = CreateX509_CRL();
        ConstBuffer buffer(ConstData(der.data(), der.size()));
        ReadX509_CRL(buffer, crl);
        return crl;
    }

    // The masthead signer chain owner, registrar, root.
    static AutoX509Stack OwnerChain()
    {
        AutoX509Stack chain = CreateX509Stack();
        // Signer first, root last: three certificates, the depth against which the test measures
        // the operator's carrier.
        for (const char* name : {"owner", "registrar", "root"})
            PushX509(chain, DevCertificate(name).Get());
        return chain;
    }

    static bool Revoked(X509_CRL* carrier, const std::vector<STACK_OF(X509)*>& chains)
    {
        // A braced list of chains in a call selects this overload; a policy object selects the
        // other one.
        return Revoked(carrier, EncryptionCertificateRevocationPolicy(chains));
    }
    static bool Revoked(X509_CRL* carrier, const IndirectRevocationPolicy& policy)
    {
        // A new store for each question, so a carrier from an earlier check cannot affect the
        // answer.
        X509RevocationStore store;
        AutoX509Stack candidates = CreateX509Stack();
        // Both issuers used for carriers are candidates in every check, so the candidates do not
        // explain a difference between the results.
        for (const char* name : {"owner", "operator"})
            PushX509(candidates, DevCertificate(name).Get());
        store.Add(carrier, candidates.Get());
        return store.IsIndirectlyRevoked(DevCertificate("client").Get(), policy);
    }
};

} // namespace

TEST_F(EncryptionCertificateRevocationTest, OnlyAnOwnerLevelCarrierOfAMastheadSignerRevokes)
{
    AutoX509Stack owner = OwnerChain();
    AutoX509_CRL ownerCarrier = Carrier("owner", true);
    EXPECT_TRUE(Revoked(ownerCarrier.Get(), {owner.Get()}));
    EXPECT_FALSE(Revoked(ownerCarrier.Get(), {})) << "no signer of the masthead trusts the carrier";

    AutoX509_CRL lowerCarrier = Carrier("operator", true);
    // Shows first that this carrier is stored and lists the client; the refusal below is then the
    // policy's.
    EXPECT_TRUE(Revoked(lowerCarrier.Get(), AuthorisesAll()));
    EXPECT_FALSE(Revoked(lowerCarrier.Get(), {owner.Get()})) << "a chain of four is one level too low";

    AutoX509_CRL bareCarrier = Carrier("owner", false);
    EXPECT_TRUE(Revoked(bareCarrier.Get(), AuthorisesAll()));
    EXPECT_FALSE(Revoked(bareCarrier.Get(), {owner.Get()})) << "without supporting certificates";
}

TEST_F(EncryptionCertificateRevocationTest, VerifyingThroughTheStoreThrowsForARevokedCertificate)
{
    AutoX509_CRL carrier = Carrier("owner", true);
    X509RevocationStore store;
    AutoX509Stack candidates = CreateX509Stack();
    PushX509(candidates, DevCertificate("owner").Get());
    store.Add(carrier.Get(), candidates.Get());
    AutoX509Stack owner = OwnerChain();
    // The policy receives raw stack pointers. The owner stack is declared before it and so is
    // destroyed after it.
    const EncryptionCertificateRevocationPolicy policy(std::vector<STACK_OF(X509)*>{owner.Get()});
    EXPECT_THROW(store.CheckIndirectRevocation(DevCertificate("client").Get(), policy), CertificateIndirectlyRevoked);
    EXPECT_NO_THROW(store.CheckIndirectRevocation(DevCertificate("relay").Get(), policy)) << "another serial";
    // The store still holds the carrier that made the first check throw; only the empty signature
    // set differs.
    EXPECT_NO_THROW(VerifyEncryptionCertificate(DevCertificate("client").Get(), SignatureSet(), store))
        << "a masthead without authorised signers authorises no carrier";
}
