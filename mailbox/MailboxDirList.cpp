#include "mailbox/MailboxDirList.h"

#include <string>

#include "crypto/ASN1Values.h"
#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/EVPInitializer.h"
#include "crypto/IntendedSite.h"
#include "crypto/Keys.h"
#include "crypto/PKCS7SignerInfo.h"
#include "crypto/SignedHash.h"
#include "crypto/X509Attribute.h"
#include "formats/MultipartErrors.h"
#include "gather/SiteTags.h"
#include "logging/RequirementFailure.h"
#include "mailbox/MailboxText.h"
#include "platform/Base64Encoder.h"
#include "text/time/TimeText.h"

namespace {

const ConstData kCRLF("\r\n");

class ListWriter {
public:
    explicit ListWriter(DataReceiver& out) : m_out(out) {}
    void Line(ConstData text)
    {
        if (text.Contains(static_cast<unsigned char>('\r')) || text.Contains(static_cast<unsigned char>('\n')))
            throw LineContainsLineBreak();
        m_out << text;
        m_out << kCRLF;
    }
    void Field(ConstData name, ConstData value)
    {
        std::string line(reinterpret_cast<const char*>(name.begin()), name.Length());
        line += ": ";
        line.append(reinterpret_cast<const char*>(value.begin()), value.Length());
        Line(ConstData(line.data(), line.size()));
    }

private:
    DataReceiver& m_out;
};

AutoX509AttributeStack MailboxAttributes(uint64_t computerID, const OpenSSLHashValue& digest, Instant timestamp)
{
    TimeObject signingTime(Instant(timestamp.Microseconds() / 1000000 * 1000000), TimeZone::GMT());
    AutoX509AttributeStack attributes =
        MakeSignatureAttributeStack(digest, NID_pkcs7_data, NewASN1UTCTime(signingTime));
    AddAttribute(attributes, MakeIntendedSiteAttribute(MailboxSiteTag(computerID).Ref()));
    return attributes;
}

// The DER that a signature covers. Encoding also puts the stack into DER order, as signing does, so that the
// rebuilt structure carries the attributes in the order in which they were signed.
std::vector<unsigned char> SignedAttributesDER(AutoX509AttributeStack& attributes)
{
    std::vector<unsigned char> der(X509AttributeStackWrittenSizeBound(attributes));
    Buffer derBuffer(der.data(), der.data() + der.size());
    WriteX509AttributeStack(derBuffer, attributes);
    der.resize(static_cast<size_t>(derBuffer.position - der.data()));
    return der;
}

}  // namespace

void WriteMailboxDirList(DataReceiver& out, Instant actionSiteEpoch, Instant timestamp, const ManyVersion& version,
                         const std::vector<MailboxFileReference>& references,
                         const std::map<uint64_t, MailboxFile>& files, const IANANamedTextEncoding&)
{
    out.Start();
    ListWriter list(out);
    list.Field("MIME-Version", "1.0");
    list.Field("Content-Type", "multipart/x-directory2; boundary=\"koCbHE\"");
    list.Field("Date", TimeToText(timestamp, TimeZone::GMT()).AsConstData());
    list.Field("Source-versions", ManyVersionToText(version).AsConstData());
    list.Field("ActionSiteEpoch", TimeToText(actionSiteEpoch, TimeZone::GMT()).AsConstData());
    list.Line(ConstData());
    for (const auto& reference : references) {
        const auto file = files.find(reference.fileID);
        if (!(file != files.end()))
            ShowRequirementFailure("c/MailboxDirList", 143, "file != files.end()");
        list.Line(ConstData());
        list.Line("--koCbHE");
        list.Line(ConstData());
        for (const auto& attribute : file->second.attributes)
            list.Field(MailboxBytes(attribute.name.Ref()), MailboxBytes(attribute.value.Ref()));
        if (!reference.encryptedData.empty()) {
            const std::string base64 =
                Base64Encode(ConstData(reference.encryptedData.data(), reference.encryptedData.size()));
            list.Field("Encrypted-Data", ConstData(base64.data(), base64.size()));
        }
        list.Line(ConstData());
    }
    list.Line(ConstData());
    list.Line("--koCbHE--");
    out.ReceiveEnd();
}

void HashMailboxDirList(OpenSSLHashReceiver& hash, int32_t algorithm, Instant actionSiteEpoch, Instant timestamp,
                        const ManyVersion& version, const std::vector<MailboxFileReference>& references,
                        const std::map<uint64_t, MailboxFile>& files, const IANANamedTextEncoding& encoding)
{
    WriteMailboxDirList(hash(EVPInitializer::The().Get(algorithm)), actionSiteEpoch, timestamp, version, references,
                        files, encoding);
}

AutoPKCS7 MakeMailboxPKCS7(uint64_t computerID, const OpenSSLHashReceiver& hash, Instant timestamp, X509* certificate,
                           ConstData signature)
{
    AutoPKCS7 pkcs7 = CreatePKCS7();
    SetType(pkcs7, NID_pkcs7_signed);
    ContentNew(pkcs7, NID_pkcs7_data);
    SetDetached(pkcs7, true);
    AddCertificate(pkcs7, certificate);

    const OpenSSLHashValue& digest = hash.Value();
    AutoX509AttributeStack attributes = MailboxAttributes(computerID, digest, timestamp);
    SignedAttributesDER(attributes);
    AutoEVP_PKEY publicKey = GetPublicKey(certificate);
    AutoPKCS7SignerInfo signerInfo =
        CreateSignerInfo(certificate, publicKey, EVPInitializer::The().Get(digest.GetAlgorithm()));
    AutoX509AttributeStack previous(signerInfo->auth_attr);
    signerInfo->auth_attr = attributes.Release();
    SetOctetString(signerInfo->enc_digest, signature);
    AddSigner(pkcs7, std::move(signerInfo));
    return pkcs7;
}

std::vector<unsigned char> SignMailbox(uint64_t computerID, const OpenSSLHashValue& digest, Instant timestamp,
                                       EVP_PKEY* key)
{
    AutoX509AttributeStack attributes = MailboxAttributes(computerID, digest, timestamp);
    const std::vector<unsigned char> der = SignedAttributesDER(attributes);
    const EVP_MD* md = GetSignatureMD(digest);
    if (md == nullptr)
        return {};
    std::vector<unsigned char> signature(MaximumSignedHashSize(key));
    Buffer signatureBuffer(signature.data(), signature.data() + signature.size());
    MakeSignedHash(signatureBuffer, ConstData(der.data(), der.size()), md, key);
    signature.resize(static_cast<size_t>(signatureBuffer.position - signature.data()));
    return signature;
}

int32_t GetEffectiveMailboxHash()
{
    return AllowableHashAlgorithms::The().IsSignatureAlgorithm(U8("sha1")) ? 64 : 672;
}
