#include "results/ReportEncryptionCredentials.h"

#include "results/EncryptionCertificateRevocationPolicy.h"

#include "core/VectorAppender.h"
#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/Keys.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/StreamBIO.h"
#include "crypto/X509Name.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/DurableWrite.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"
#include "settings/InstallDirectories.h"
#include "site/DeploymentMasthead.h"
#include "site/MastheadItem.h"
#include "settings/ConfigurationNumber.h"
#include "crypto/ASN1Values.h"
#include "text/time/TimeObject.h"

#include <sys/stat.h>

namespace {

void Critical(const std::string& text)
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << text;
}

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

void WriteKeyPEM(SecretBytes& pem, EVP_PKEY* key)
{
    VectorAppender appender;
    appender(pem.bytes);
    AutoBIO bio = NewWritingBIO(appender);
    WritePrivateKey(bio, key, nullptr, UStringRef<UTF8>());
}

void WriteCertificatePEM(std::vector<unsigned char>& pem, X509* certificate)
{
    VectorAppender appender;
    appender(pem);
    AutoBIO bio = NewWritingBIO(appender);
    PEMWriteX509(bio, certificate);
}

// Group or others may read or write the key file.
void WarnWhenLoose(const FileLocation& file)
{
    struct stat record;
    if (::stat(file.LibPath().c_str(), &record) == 0 && (record.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(record.st_mode & 07777));
        Critical("Encryption key file " + Text(file.GetDisplayPath().Ref()) + " has mode " + mode +
                 "; it should be readable by its owner only (0600)");
    }
}

} // namespace

FileLocation RelayEncryptionCredentialsDirectory()
{
    const FileLocation fallback = StorageDirectory().Child(U8("Encryption Keys"));
    const ConfigurationString value(cConfigurationServer, U8("Trennavar Server"), U8("PostResults"),
                                    U8("Encryption Keys Directory"), fallback.PathRef());
    // An empty value names no directory: the default stands, as for an absent one.
    return value.value.Ref().IsEmpty() ? fallback : FileLocation(value.value.Ref());
}

void LoadPossibleRecipientsFromDirectory(std::vector<EncryptionCredentials>& list, const FileLocation& directory)
{
    for (FileLoop loop(directory, U8("*.pvk"), false); loop.Unfinished(); ++loop) {
        const FileLocation file = loop->Location();
        try {
            list.push_back(ReadEncryptionCredentials(file));
        } catch (...) {
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8("")) << "Could not load encryption key from "
                                                         << file.GetDisplayPath() << ": " << MakeDiagnosticMessage();
        }
    }
}

EncryptionCredentials ReadEncryptionCredentials(const FileLocation& file)
{
    CheckOpenSSLInitialized();
    AutoBIO bio = NewFileReadBIO(file);
    AutoEVP_PKEY key = ReadPrivateKey(bio, ConstData());
    AutoX509 certificate = PEMReadX509(bio);
    WarnWhenLoose(file);
    return EncryptionCredentials(std::move(certificate), std::move(key));
}

void WriteEncryptionCredentials(const EncryptionCredentials& credentials, const FileLocation& file)
{
    CheckOpenSSLInitialized();
    SecretBytes pem;
    WriteKeyPEM(pem, credentials.PrivateKey());
    WriteCertificatePEM(pem.bytes, credentials.Certificate());

    // Owner-only from its creation, so the key is never readable by others, not even for a moment.
    ReplaceSecretFileWhole(file, pem);
}

EncryptionCredentials GenericEncryptionCredentials(ConstData commonName)
{
    AutoEVP_PKEY key = CreatePrivateKey(4096);
    AutoX509 certificate = CreateX509();
    const Instant now = Instant::Now();
    AutoASN1UTCTime notBefore = NewASN1UTCTime(TimeObject(now, TimeZone::GMT()));
    AutoASN1UTCTime notAfter =
        NewASN1UTCTime(TimeObject(now + TimeInterval(315360000LL * 1000000), TimeZone::GMT()));
    SetNotBefore(certificate.Get(), notBefore.Get());
    SetNotAfter(certificate.Get(), notAfter.Get());
    SetPublicKey(certificate.Get(), key.Get());

    AutoX509_NAME name = CreateX509_NAME();
    AddEntry(name.Get(), NID_commonName, std::string(commonName.Chars(), commonName.Length()), -1);
    SetSubjectName(certificate.Get(), name.Get());
    SetIssuerName(certificate.Get(), name.Get());

    // Four random bytes, the sign bit cleared; zero is not a positive serial number.
    uint32_t serial = static_cast<uint32_t>(RandomSerialNumber()) & 0x7FFFFFFFu;
    if (serial == 0)
        serial = 1;
    AutoASN1Integer number = NewASN1Integer(static_cast<long>(serial));
    SetSerialNumber(certificate.Get(), number.Get());

    Sign(certificate.Get(), key.Get(), KIV_CRYPTO(EVP_sha256)());
    return EncryptionCredentials(DuplicateX509(certificate.Get()), DuplicatePrivateKey(key.Get()));
}

void DataSerialize(DataWriter& out, EncryptionCredentials& credentials)
{
    std::vector<unsigned char> certificate;
    WriteCertificatePEM(certificate, credentials.Certificate());
    SecretBytes key;
    WriteKeyPEM(key, credentials.PrivateKey());
    DataSerialize(out, std::string(certificate.begin(), certificate.end()));
    std::string keyText(key.bytes.begin(), key.bytes.end());
    DataSerialize(out, keyText);
    KIV_CRYPTO(OPENSSL_cleanse)(&keyText[0], keyText.size());
}

void DataSerialize(DataReader& in, EncryptionCredentials& credentials)
{
    std::string certificateText;
    std::string keyText;
    DataSerialize(in, certificateText);
    DataSerialize(in, keyText);
    AutoBIO certificateBIO = NewBIO(ConstData(certificateText.data(), certificateText.size()));
    AutoX509 certificate = PEMReadX509(certificateBIO);
    AutoBIO keyBIO = NewBIO(ConstData(keyText.data(), keyText.size()));
    AutoEVP_PKEY key = ReadPrivateKey(keyBIO, ConstData());
    if (!keyText.empty())
        KIV_CRYPTO(OPENSSL_cleanse)(&keyText[0], keyText.size());
    credentials = EncryptionCredentials(std::move(certificate), std::move(key));
}

AutoX509 EncryptionCertificateFromPart(const UStringRef<UTF8>& partText)
{
    if (partText.IsEmpty())
        throw NoEncryptionCertificateFound();
    const std::string text = Text(partText);
    AutoBIO bio = NewBIO(ConstData(text.data(), text.size()));
    return PEMReadX509(bio);
}

AutoX509 EncryptionCertificateFromPart(const UStringRef<UTF8>& partText, const SignatureSet& signatures)
{
    AutoX509 certificate = EncryptionCertificateFromPart(partText);
    VerifyEncryptionCertificate(certificate.Get(), signatures, X509RevocationStore::The());
    return certificate;
}

AutoX509 LoadEncryptionCertificateAndSignatures(const UStringRef<UTF8>& masthead, SignatureSet& signatures)
{
    MastheadItem item;
    item.Load(masthead, MastheadTypeSet().Add(trennavarSiteMasthead).Add(actionSiteMasthead));
    signatures = item.signatures;
    return EncryptionCertificateFromPart(item.encryptionCertificate.Ref(), signatures);
}

AutoX509 LoadEncryptionCertificateAndSignatures(const FileLocation& masthead, SignatureSet& signatures)
{
    try {
        const std::string bytes = ReadMastheadFile(masthead);
        // A byte-order mark in front of the text is not part of the masthead.
        const size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data()) + skip;
        return LoadEncryptionCertificateAndSignatures(UStringRef<UTF8>(begin, begin + (bytes.size() - skip)),
                                                      signatures);
    } catch (...) {
        RethrowNamingMastheadFile(masthead);
    }
}

AutoX509 LoadEncryptionCertificate(const FileLocation& masthead)
{
    SignatureSet signatures;
    return LoadEncryptionCertificateAndSignatures(masthead, signatures);
}

AutoX509 LoadEncryptionCertificate(const UStringRef<UTF8>& masthead)
{
    SignatureSet signatures;
    return LoadEncryptionCertificateAndSignatures(masthead, signatures);
}

AutoX509 DeploymentEncryptionCertificateFromPart(const UStringRef<UTF8>& partText)
{
    return EncryptionCertificateFromPart(partText, TheDeploymentMasthead().TrustedSigners());
}
