/*
 * Builds real certificates and signatures at run time, so that tests exercise the actual crypto
 * code and not canned files. Keys are read from the development PKI, MakeCertificate turns a
 * specification into a signed certificate, and SiteHierarchy chains such certificates from root to
 * operator. AddVerifiedSignature uses them to sign content and puts the result into a
 * SignatureSet, while ParseSignedMessage fills a set from message text instead. StartOpenSSL has
 * to run before the helpers that touch keys, certificates or signatures. Failures in the file and
 * key helpers surface as exceptions, which end the test that called them.
 */
#include "SMIMETestSupport.h"

#include "core/LineMaker.h"
#include "core/StartReceiveAndEnd.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/PKCS7SignerInfo.h"
#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/X509Extensions.h"
#include "crypto/X509Name.h"
#include "formats/MessageMaker.h"
#include "trust/SignedMessageMaker.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include <ftw.h>
#include <unistd.h>

namespace SMIMETest {

void StartOpenSSL()
{
    // Lets every suite call this freely: later calls do nothing. If the start-up throws, the flag
    // stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        // CTest sets KIV_LIBPATH to the build's crypto libraries.
        InitializeOpenSSL(false);
        InstallCryptoServices();
    });
}

TemporaryDirectory::TemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would be created at the file system
    // root.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kiv-smime-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy
    // of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
    // FTW_DEPTH visits the contents before their directory, which remove can delete only when
    // empty. FTW_PHYS keeps the walk from following symbolic links, so a link is deleted and its
    // target left alone. The result is ignored because a destructor has no good way to report it.
    nftw(
        m_path.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string DevPKIFile(const std::string& name)
{
    const char* source = std::getenv("KIV_SOURCE_DIR"); // set by CTest
    if (source == nullptr || *source == '\0')
        throw std::runtime_error("KIV_SOURCE_DIR is not set");
    return std::string(source) + "/tools/pki/dev/" + name;
}

std::string ReadFileText(const std::string& path)
{
    // Binary mode keeps line endings as they are, which matters for signed text.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

AutoX509 DevCertificate(const std::string& name)
{
    const std::string pem = ReadFileText(DevPKIFile(name + ".cert.pem"));
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return PEMReadX509(bio);
}

AutoEVP_PKEY DevKey(const std::string& name)
{
    const std::string pem = ReadFileText(DevPKIFile(name + ".key.pem"));
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return ReadPrivateKey(bio, ConstData());
}

bool RunOpenSSL(const std::string& arguments)
{
    // The shell parses the arguments, so callers must quote paths that contain spaces or special
    // characters. A missing openssl command also gives false, since the shell then exits with a
    // nonzero status.
    const std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The key is the subject's own: its public half goes into the certificate, while the signature is
// made with spec.issuerKey. Set issuer and issuerKey together; with an issuer alone the
// certificate names that issuer but is signed by its own key, and the chain does not verify.
AutoX509 MakeCertificate(const CertificateSpec& spec, EVP_PKEY* key)
{
    AutoX509 certificate = CreateX509();
    // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
    SetVersion(certificate, 2);
    AutoASN1Integer serial = NewASN1Integer(spec.serial);
    SetSerialNumber(certificate, serial);
    AutoX509_NAME subject = CreateX509_NAME();
    for (const auto& [nid, value] : spec.subject)
        AddEntry(subject, nid, value, 0);
    SetSubjectName(certificate, subject);
    SetIssuerName(certificate, spec.issuer != nullptr ? KIV_CRYPTO(X509_get_subject_name)(spec.issuer) : subject.Get());
    AutoASN1UTCTime notBefore = NewASN1UTCTime(spec.notBefore);
    AutoASN1UTCTime notAfter = NewASN1UTCTime(spec.notAfter);
    SetNotBefore(certificate, notBefore);
    SetNotAfter(certificate, notAfter);
    SetPublicKey(certificate, key);
    X509V3_CTX context;
    // Gives the extension builder the issuer and subject to consult; a self-signed certificate is
    // its own issuer.
    KIV_CRYPTO(X509V3_set_ctx)(&context, spec.issuer != nullptr ? spec.issuer : certificate.Get(), certificate,
                               nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        AutoX509Extension extension(KIV_CRYPTO(X509V3_EXT_conf_nid)(nullptr, &context, nid, value));
        if (!extension)
            throw std::runtime_error("cannot make extension");
        AddExtension(certificate, extension);
    };
    if (spec.ca) {
        // A CA also gets digitalSignature, so the site owner can sign content as well as issue
        // operators. The other certificates get no keyCertSign, which the role tests rely on when
        // an operator acts as grantor.
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        add(NID_key_usage, "critical,digitalSignature,keyEncipherment");
    }
    for (X509_EXTENSION* extension : spec.extensions)
        AddExtension(certificate, extension);
    // Comes last because the signature covers the names, dates, key and extensions set above.
    Sign(certificate, spec.issuerKey != nullptr ? spec.issuerKey : key, KIV_CRYPTO(EVP_sha256)());
    return certificate;
}

void SiteHierarchy::Make()
{
    // Loads just the keys that are still empty, so a test can assign its own key before calling
    // Make.
    for (auto [key, name] : {std::pair<AutoEVP_PKEY*, const char*>{&rootKey, "root"}, {&registrarKey, "registrar"},
                             {&ownerKey, "owner"}, {&operatorKey, "operator"}})
        if (!*key)
            *key = DevKey(name);
    // The certificates are made from the top down, as each needs the one above it as issuer.
    CertificateSpec rootSpec;
    rootSpec.subject = {{NID_organizationName, "KIV Development"}, {NID_commonName, rootName}};
    rootSpec.ca = true;
    rootSpec.serial = 4000;
    root = MakeCertificate(rootSpec, rootKey);

    CertificateSpec registrarSpec;
    registrarSpec.subject = {{NID_organizationName, "KIV Development"}, {NID_commonName, registrarName}};
    registrarSpec.issuer = root;
    registrarSpec.issuerKey = rootKey;
    registrarSpec.ca = true;
    registrarSpec.serial = 4001;
    registrar = MakeCertificate(registrarSpec, registrarKey);

    CertificateSpec ownerSpec;
    // An empty organization or server leaves the entry out altogether, which lets a test build an
    // owner without it.
    if (!organization.empty())
        ownerSpec.subject.push_back({NID_organizationName, organization});
    ownerSpec.subject.push_back({NID_commonName, "KIV Test Site Owner"});
    ownerSpec.subject.push_back(
        {NID_name, "GatherURL:http://relay.example.test:52311/cgi-bin/kivgather.exe/actionsite"});
    if (!server.empty())
        ownerSpec.subject.push_back({NID_name, "Server:" + server});
    ownerSpec.issuer = registrar;
    ownerSpec.issuerKey = registrarKey;
    ownerSpec.ca = true;
    ownerSpec.serial = ownerSerial;
    owner = MakeCertificate(ownerSpec, ownerKey);

    // Must follow the owner, whose certificate and key MakeOperator uses to issue this one.
    operatorCertificate = MakeOperator("operator1", operatorType, operatorSerial);
}

AutoX509 SiteHierarchy::MakeOperator(const std::string& name, const std::string& type, long serial,
                                     const std::vector<X509_EXTENSION*>& extensions) const
{
    CertificateSpec spec;
    spec.subject = {{NID_organizationName, "KIV Development"}, {NID_commonName, name}};
    if (!type.empty())
        spec.subject.push_back({NID_name, "Type:" + type});
    spec.issuer = owner;
    spec.issuerKey = ownerKey;
    spec.serial = serial;
    spec.extensions = extensions;
    // Operators made here share operatorKey, so they are told apart by subject and serial, not by
    // key.
    return MakeCertificate(spec, operatorKey);
}

AutoX509Stack SiteHierarchy::OwnerChain() const
{
    AutoX509Stack chain = CreateX509Stack();
    PushX509(chain, owner.Get());
    PushX509(chain, registrar.Get());
    PushX509(chain, root.Get());
    return chain;
}

void AddVerifiedSignature(SignatureSet& set, const std::string& content, X509* certificate, EVP_PKEY* key,
                          const std::vector<X509*>& carried, std::vector<AutoX509Attribute> extraAttributes)
{
    const ConstData bytes(content.data(), content.size());
    HashSet digests;
    StartReceiveAndEnd(digests(HashAlgorithmSet(kNID_sha256)), bytes);
    // The content's digest becomes a signed attribute, and the signature is made over the
    // attributes. This ties it to the content even though the content is not stored.
    AutoX509AttributeStack attributes =
        MakeSignatureAttributeStack(digests.Get(kNID_sha256)->Value(), NID_pkcs7_data, NewASN1UTCTimeNow());
    // Extra attributes have to join before SignAttributeStack, or the signature would not cover
    // them.
    for (AutoX509Attribute& attribute : extraAttributes)
        AddAttribute(attributes, std::move(attribute));
    AutoPKCS7 signature = CreatePKCS7();
    // The order matters: the type selects the structure that content and signers go into, and
    // detaching drops the content data, so it follows ContentNew.
    SetType(signature, NID_pkcs7_signed);
    ContentNew(signature, NID_pkcs7_data);
    SetDetached(signature, true);
    AddSigner(signature, SignAttributeStack(std::move(attributes), certificate, key, GetEVP_MD(kNID_sha256)));
    AddCertificate(signature, certificate);
    for (X509* other : carried)
        AddCertificate(signature, other);
    set.Add(std::move(signature));
    // Hashes the content a second time, so verification does not reuse the digests that went into
    // the signature.
    HashSet fresh;
    StartReceiveAndEnd(fresh(HashAlgorithmSet(kNID_sha256)), bytes);
    set.VerifySigners(fresh);
}

namespace {

// Writes each line with "\n" for its break.
class ContentCollector : public LineReceiver {
public:
    explicit ContentCollector(std::string& text) : m_text(text) {}
    // Clears the text, so a collector that is started again does not append to older content.
    void Start(uint64_t) override { m_text.clear(); }
    void Receive(ConstData text) override { m_text.append(text.Chars(), text.Length()); }
    void ReceiveLineBreak(Range<uint64_t>) override { m_text += "\n"; }
    void ReceiveEnd(uint64_t) override {}

private:
    std::string& m_text;
};

} // namespace

std::string ParseSignedMessage(const std::string& message, SignatureSet& signatures)
{
    std::string content;
    // The stages are declared from the last to the first, since each is constructed on the one it
    // feeds. Text flows through LineMaker, MessageMaker and the parser into the collector, while
    // signatures go to the caller's set.
    ContentCollector collector(content);
    SignedMessageMaker parser;
    MessageMaker messages(parser(collector, signatures));
    LineMaker lines(messages);
    lines.Start();
    lines.Receive(ConstData(message.data(), message.size()));
    lines.ReceiveEnd();
    return content;
}

} // namespace SMIMETest
