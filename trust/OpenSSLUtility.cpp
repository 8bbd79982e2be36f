#include "trust/OpenSSLUtility.h"

#include "core/LineFlattener.h"
#include "core/LineMaker.h"
#include "core/StringReceiver.h"
#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/IntendedSite.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/PKCS7SignerInfo.h"
#include "crypto/SecureRandom.h"
#include "crypto/StreamBIO.h"
#include "crypto/X509Attribute.h"
#include "crypto/X509Stack.h"
#include "platform/FileReading.h"
#include "platform/TemporaryFiles.h"
#include "text/ExceptionPL.h"
#include "text/MakeUString.h"
#include "trust/MultipleSignatures.h"

#include <memory>

namespace {

// One planned signer info: its digest, certificate and signed attributes, and the digests of those
// attributes under every other algorithm of the signing (for its siblings' attributes).
struct AttributeStackAndHash {
    long algorithm = 0;
    X509* certificate = nullptr;
    AutoX509AttributeStack attributes;
    std::shared_ptr<HashSet> hashes;
};

// Feeds one stream to two receivers.
class TwoReceivers : public DataReceiver {
public:
    TwoReceivers(DataReceiver& first, DataReceiver& second) : m_first(first), m_second(second) {}
    using DataReceiver::Receive;
    void Start() override { m_first.Start(), m_second.Start(); }
    void Receive(ConstData data) override { m_first.Receive(data), m_second.Receive(data); }
    void ReceiveEnd() override { m_first.ReceiveEnd(), m_second.ReceiveEnd(); }

private:
    DataReceiver& m_first;
    DataReceiver& m_second;
};

std::string Canonical(ConstData text, DataReceiver& digester)
{
    std::string canonical;
    StringReceiver collected(canonical);
    TwoReceivers both(digester, collected);
    LineFlattener flattener(LineFlattener::crlf, both);
    LineMaker lines(flattener);
    lines.Start();
    lines.Receive(text);
    lines.ReceiveEnd();
    return canonical;
}

template <class E>
ConstData Bytes(const UStringRef<E>& text)
{
    return ConstData(text.begin(), text.SizeInBytes());
}

std::string MakeBoundary()
{
    static const char hex[] = "0123456789ABCDEF";
    std::string boundary = "----";
    for (unsigned char byte : SecureRandomBytes(16)) {
        boundary.push_back(hex[byte >> 4]);
        boundary.push_back(hex[byte & 0x0F]);
    }
    return boundary;
}

void WriteMessage(DataReceiver& out, ConstData text, PKCS7* signature, const HashAlgorithmSet& micalg)
{
    const std::string boundary = MakeBoundary();
    const std::string head = "MIME-Version: 1.0\r\n"
                             "Content-Type: multipart/signed; protocol=\"application/x-pkcs7-signature\"; micalg=\"" +
                             OpenSSLUtility::GetHashAlgorithmString(micalg) + "\"; boundary=\"" + boundary +
                             "\"\r\n"
                             "\r\n"
                             "This is an S/MIME signed message\r\n"
                             "\r\n"
                             "--" +
                             boundary + "\r\n";
    const std::string signatureHead = "\r\n--" + boundary +
                                      "\r\n"
                                      "Content-Type: application/x-pkcs7-signature; name=\"smime.p7s\"\r\n"
                                      "Content-Transfer-Encoding: base64\r\n"
                                      "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n"
                                      "\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    out.Start();
    out.Receive(ConstData(head.data(), head.size()));
    out.Receive(text);
    out.Receive(ConstData(signatureHead.data(), signatureHead.size()));
    OpenSSLUtility::WriteBase64(out, signature);
    out.Receive(ConstData(tail.data(), tail.size()));
    out.ReceiveEnd();
}

template <class E>
AutoUString<E> SignString(const UStringRef<E>& text, const SigningCertificates& signers, EVP_PKEY* key,
                          STACK_OF(X509) * extraCertificates, const UStringRef<UTF8>& intendedSite,
                          bool omitCertificates)
{
    CheckOpenSSLInitialized();
    const HashAlgorithmSet algorithms = OpenSSLUtility::CollectHashAlgorithms(signers);
    HashSet digests;
    const std::string canonical = Canonical(Bytes(text), digests(algorithms));
    AutoPKCS7 signature =
        OpenSSLUtility::Sign(signers, key, digests, extraCertificates, intendedSite, omitCertificates);
    std::string message;
    StringReceiver receiver(message);
    WriteMessage(receiver, ConstData(canonical.data(), canonical.size()), signature, algorithms);
    const auto* units = reinterpret_cast<const UnitOf<E>*>(message.data());
    return MakeUString<E>(units, units + message.size(), text.Encoding());
}

} // namespace

HashAlgorithmSet OpenSSLUtility::CollectHashAlgorithms(const SigningCertificates& signers)
{
    HashAlgorithmSet all;
    for (const auto& signer : signers)
        all |= signer.second;
    return all;
}

bool OpenSSLUtility::CheckSigningCertsForPublicKey(const SigningCertificates& signers)
{
    for (const auto& signer : signers)
        if (!GetPublicKey(signer.first))
            return false;
    return true;
}

AutoPKCS7 OpenSSLUtility::Sign(SigningCertificates signers, EVP_PKEY* key, const HashSet& contentDigests,
                               STACK_OF(X509) * extraCertificates, const UStringRef<UTF8>& intendedSite,
                               bool omitCertificates)
{
    if (!CheckSigningCertsForPublicKey(signers))
        throw ExceptionPL("Could not find public keys in signing certificate.");
    AutoPKCS7 signature = CreatePKCS7();
    SetType(signature, NID_pkcs7_signed);
    ContentNew(signature, NID_pkcs7_data);
    SetDetached(signature, true);
    AddSignerInfos(signature, key, signers, contentDigests, intendedSite);
    if (!omitCertificates) {
        AutoX509Stack certificates = CreateX509Stack();
        for (const auto& signer : signers)
            AddOrReplaceCertificate(certificates, signer.first);
        AddCertificates(signature, certificates);
        if (extraCertificates != nullptr)
            AddCertificates(signature, extraCertificates);
    }
    return signature;
}

AutoPKCS7 OpenSSLUtility::Sign(X509* certificate, EVP_PKEY* key, const HashSet& contentDigests,
                               STACK_OF(X509) * extraCertificates, const UStringRef<UTF8>& intendedSite,
                               bool omitCertificates)
{
    return Sign(SigningCertificates{{certificate, contentDigests.Algorithms()}}, key, contentDigests,
                extraCertificates, intendedSite, omitCertificates);
}

void OpenSSLUtility::AddSignerInfos(PKCS7* signature, EVP_PKEY* key, const SigningCertificates& signers,
                                    const HashSet& contentDigests, const UStringRef<UTF8>& intendedSite)
{
    const HashAlgorithmSet& contentAlgorithms = contentDigests.Algorithms();
    std::vector<AttributeStackAndHash> plan;
    for (const auto& signer : signers) {
        HashAlgorithmSet algorithms = signer.second;
        algorithms &= contentAlgorithms;
        for (int32_t nid : algorithms) {
            const OpenSSLHashReceiver* digest = contentDigests.Get(nid);
            AttributeStackAndHash entry;
            entry.algorithm = nid;
            entry.certificate = signer.first;
            entry.attributes = MakeSignatureAttributeStack(digest->Value(), NID_pkcs7_data, NewASN1UTCTimeNow());
            if (!intendedSite.IsEmpty())
                AddAttribute(entry.attributes, MakeIntendedSiteAttribute(intendedSite));
            HashAlgorithmSet others = contentAlgorithms;
            others.Erase(nid);
            entry.hashes = std::make_shared<HashSet>();
            HashAttributesForMultiSignature(entry.attributes, *entry.hashes, others);
            plan.push_back(std::move(entry));
        }
    }
    const long keyType = KIV_CRYPTO(EVP_PKEY_id)(key);
    for (std::size_t e = 0; e < plan.size(); ++e) {
        AttributeStackAndHash& entry = plan[e];
        for (std::size_t o = 0; o < plan.size(); ++o) {
            const OpenSSLHashReceiver* sibling = o != e ? plan[o].hashes->Get(entry.algorithm) : nullptr;
            if (sibling == nullptr)
                continue;
            AutoPKCS7MultipleSignaturesAttribute attribute =
                NewPKCS7MultipleSignaturesAttribute(sibling->Value(), plan[o].algorithm, keyType);
            AddAttribute(entry.attributes, MakeX509Attribute(attribute));
        }
        AddSigner(signature, SignAttributeStack(std::move(entry.attributes), entry.certificate, key,
                                                GetEVP_MD(static_cast<int32_t>(entry.algorithm))));
    }
}

void OpenSSLUtility::AddSignerInfo(PKCS7* signature, X509* certificate, EVP_PKEY* key,
                                   const OpenSSLHashValue& contentDigest, const EVP_MD* digest,
                                   const UStringRef<UTF8>& intendedSite)
{
    AutoX509AttributeStack attributes = MakeSignatureAttributeStack(contentDigest, NID_pkcs7_data, NewASN1UTCTimeNow());
    if (!intendedSite.IsEmpty())
        AddAttribute(attributes, MakeIntendedSiteAttribute(intendedSite));
    AddSigner(signature, SignAttributeStack(std::move(attributes), certificate, key, digest));
}

AutoUString<UTF8> OpenSSLUtility::MIMESignString(const UStringRef<UTF8>& text, const SigningCertificates& signers,
                                                 EVP_PKEY* key, STACK_OF(X509) * extraCertificates,
                                                 const UStringRef<UTF8>& intendedSite, bool omitCertificates)
{
    return SignString(text, signers, key, extraCertificates, intendedSite, omitCertificates);
}

AutoUString<IANANamedTextEncoding> OpenSSLUtility::MIMESignString(const UStringRef<IANANamedTextEncoding>& text,
                                                                  const SigningCertificates& signers, EVP_PKEY* key,
                                                                  STACK_OF(X509) * extraCertificates,
                                                                  const UStringRef<UTF8>& intendedSite,
                                                                  bool omitCertificates)
{
    return SignString(text, signers, key, extraCertificates, intendedSite, omitCertificates);
}

AutoUString<UTF8> OpenSSLUtility::MIMESignString(const UStringRef<UTF8>& text, X509* certificate, EVP_PKEY* key,
                                                 STACK_OF(X509) * extraCertificates,
                                                 const UStringRef<UTF8>& intendedSite, bool omitCertificates,
                                                 const HashAlgorithmSet& algorithms)
{
    return SignString(text, SigningCertificates{{certificate, algorithms}}, key, extraCertificates, intendedSite,
                      omitCertificates);
}

AutoUString<IANANamedTextEncoding> OpenSSLUtility::MIMESignString(const UStringRef<IANANamedTextEncoding>& text,
                                                                  X509* certificate, EVP_PKEY* key,
                                                                  STACK_OF(X509) * extraCertificates,
                                                                  const UStringRef<UTF8>& intendedSite,
                                                                  bool omitCertificates,
                                                                  const HashAlgorithmSet& algorithms)
{
    return SignString(text, SigningCertificates{{certificate, algorithms}}, key, extraCertificates, intendedSite,
                      omitCertificates);
}

void OpenSSLUtility::WriteMIMESignedString(DataReceiver& out, const UStringRef<Local8Bit>& text, PKCS7* signature,
                                           const HashAlgorithmSet& micalg)
{
    WriteMessage(out, Bytes(text), signature, micalg);
}

void OpenSSLUtility::WriteMIMESignedString(DataReceiver& out, const UStringRef<IANANamedTextEncoding>& text,
                                           PKCS7* signature, const HashAlgorithmSet& micalg)
{
    WriteMessage(out, Bytes(text), signature, micalg);
}

void OpenSSLUtility::WriteMIMESignedString(DataReceiver& out, const UStringRef<UTF8>& text, PKCS7* signature,
                                           const HashAlgorithmSet& micalg)
{
    WriteMessage(out, Bytes(text), signature, micalg);
}

void OpenSSLUtility::WriteBase64(DataReceiver& out, PKCS7* signature)
{
    AutoBIODeque chain(NewBIO(KIV_CRYPTO(BIO_f_base64)()));
    chain.PushBack(NewWritingBIO(out));
    WritePKCS7(chain.Head(), signature);
    FlushBIO(chain.Head());
}

std::string OpenSSLUtility::GetHashAlgorithmString(const HashAlgorithmSet& algorithms)
{
    std::string text;
    for (const auto& [nid, name] : {std::pair<int32_t, const char*>{kNID_sha1, "SHA1"},
                                    std::pair<int32_t, const char*>{kNID_sha256, "SHA256"},
                                    std::pair<int32_t, const char*>{kNID_sha384, "SHA384"}}) {
        if (!algorithms.Contains(nid))
            continue;
        if (!text.empty())
            text += ",";
        text += name;
    }
    return text;
}

void OpenSSLUtility::SignTextFile(const FileLocation& input, const FileLocation& output,
                                  const SigningCertificates& signers, EVP_PKEY* key,
                                  STACK_OF(X509) * extraCertificates, STACK_OF(X509_CRL) * crls, bool omitCertificates)
{
    std::string joined;
    StringReceiver collected(joined);
    LineFlattener flattener(LineFlattener::crlf, collected);
    ReadFile(input, flattener, 0);
    TemporaryFileLocation temporary;
    {
        AutoBIO file = NewFileWriteBIO(temporary.Location());
        file.Get() << ConstData(joined.data(), joined.size());
        FlushBIO(file);
    }
    SignBinaryFile(temporary.Location(), output, signers, key, extraCertificates, crls, omitCertificates);
}

void OpenSSLUtility::SignBinaryFile(const FileLocation& input, const FileLocation& output,
                                    const SigningCertificates& signers, EVP_PKEY* key,
                                    STACK_OF(X509) * extraCertificates, STACK_OF(X509_CRL) * crls,
                                    bool omitCertificates)
{
    CheckOpenSSLInitialized();
    HashSet digests;
    HashFile(input, CollectHashAlgorithms(signers), digests);
    AutoPKCS7 signature = Sign(signers, key, digests, extraCertificates, U8(""), omitCertificates);
    if (crls != nullptr)
        AddRevocationLists(signature, crls);
    AutoBIO data = NewFileReadBIO(input);
    AutoBIO out = NewFileWriteBIO(output);
    if (KIV_CRYPTO(SMIME_write_PKCS7)(out, signature, data, PKCS7_DETACHED) <= 0)
        throw WritePKCS7Failed();
    FlushBIO(out);
}

AutoUString<UTF8> MIMEProduceHashAndNormString(const UStringRef<UTF8>& text, DataReceiver& digester)
{
    const std::string canonical = Canonical(Bytes(text), digester);
    const auto* units = reinterpret_cast<const uint8_t*>(canonical.data());
    return MakeUString<UTF8>(units, units + canonical.size(), text.Encoding());
}

AutoUString<IANANamedTextEncoding> MIMEProduceHashAndNormString(const UStringRef<IANANamedTextEncoding>& text,
                                                                DataReceiver& digester)
{
    const std::string canonical = Canonical(Bytes(text), digester);
    const auto* units = reinterpret_cast<const uint8_t*>(canonical.data());
    return MakeUString<IANANamedTextEncoding>(units, units + canonical.size(), text.Encoding());
}

AutoUString<UTF8> OpenSSLUtility::MIMEProduceHashAndNormString(const UStringRef<UTF8>& text, DataReceiver& digester)
{
    return ::MIMEProduceHashAndNormString(text, digester);
}

AutoUString<IANANamedTextEncoding> OpenSSLUtility::MIMEProduceHashAndNormString(
    const UStringRef<IANANamedTextEncoding>& text, DataReceiver& digester)
{
    return ::MIMEProduceHashAndNormString(text, digester);
}

HashAlgorithmSet GetHashAlgorithmSet(const UStringRef<UTF8>& name)
{
    if (name == U8("all"))
        return HashAlgorithmSet(kNID_sha1, kNID_sha256);
    return HashAlgorithmSet(LookupHashAlgorithmNID(name));
}
