#include "crypto/PKCS7SignatureSet.h"

#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/NoAuthorizedDigestAlgorithm.h"
#include "crypto/NoAuthorizedSignature.h"
#include "crypto/SignatureTrustHooks.h"
#include "text/CopiedStdException.h"

namespace {

int SignerInfoCount(PKCS7_SIGNED* part)
{
    return part->signer_info != nullptr ? KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(part->signer_info))
                                        : 0;
}

PKCS7_SIGNER_INFO* SignerInfoAt(PKCS7_SIGNED* part, int position)
{
    return static_cast<PKCS7_SIGNER_INFO*>(
        KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(part->signer_info), position));
}

bool IsSignedData(PKCS7* signature)
{
    return signature != nullptr && signature->type != nullptr &&
           KIV_CRYPTO(OBJ_obj2nid)(signature->type) == NID_pkcs7_signed && signature->d.sign != nullptr;
}

// The signature's own certificates, null when it is not signed data.
STACK_OF(X509) * OwnCertificates(PKCS7* signature)
{
    return IsSignedData(signature) ? signature->d.sign->cert : nullptr;
}

} // namespace

PKCS7SignatureSet::PKCS7SignatureSet() = default;

PKCS7SignatureSet::PKCS7SignatureSet(const PKCS7SignatureSet& other)
{
    CopyFrom(other);
}

PKCS7SignatureSet& PKCS7SignatureSet::operator=(const PKCS7SignatureSet& other)
{
    if (this != &other) {
        Clear();
        m_contextual.Reset();
        CopyFrom(other);
    }
    return *this;
}

PKCS7SignatureSet::~PKCS7SignatureSet() = default;

void PKCS7SignatureSet::CopyFrom(const PKCS7SignatureSet& other)
{
    for (uint32_t i = 0; i < other.m_signatures.Count(); ++i)
        m_signatures.Add(DuplicatePKCS7(other.m_signatures[i]));
    if (other.m_contextual)
        m_contextual = DuplicateX509Stack(other.m_contextual);
    for (uint32_t i = 0; i < other.m_merged.Count(); ++i)
        m_merged.Add(DuplicateX509Stack(other.m_merged[i]));
    for (uint32_t i = 0; i < other.m_authorized.Count(); ++i)
        m_authorized.Add(DuplicateX509Stack(other.m_authorized[i]));

    for (uint32_t v = 0; v < other.m_verified.Count(); ++v) {
        const X509Signer& signer = other.m_verified[v];
        STACK_OF(X509)* stack = nullptr;
        for (uint32_t m = 0; m < other.m_merged.Count() && stack == nullptr; ++m)
            if (other.m_merged[m].Get() == signer.supportingCertificates)
                stack = m_merged[m];
        PKCS7_SIGNER_INFO* signerInfo = nullptr;
        for (uint32_t s = 0; s < other.m_signatures.Count() && signerInfo == nullptr; ++s) {
            if (!IsSignedData(other.m_signatures[s]))
                continue;
            PKCS7_SIGNED* theirs = other.m_signatures[s]->d.sign;
            for (int i = 0; i < SignerInfoCount(theirs) && signerInfo == nullptr; ++i)
                if (SignerInfoAt(theirs, i) == signer.signerInfo)
                    signerInfo = SignerInfoAt(m_signatures[s]->d.sign, i);
        }
        if (stack != nullptr && signerInfo != nullptr)
            m_verified.Add(X509Signer{signer.certificate, stack, signerInfo});
    }
}

void PKCS7SignatureSet::Clear()
{
    m_authorized.ReleaseAll();
    m_verified.ReleaseAll();
    m_merged.ReleaseAll();
    m_signatures.ReleaseAll();
}

void PKCS7SignatureSet::Add(AutoPKCS7 signature)
{
    if (!IsDetachedSignature(signature))
        return;
    AutoX509Stack certificates = Merge(OwnCertificates(signature), m_contextual);
    CurrentSignatureTrustHooks().storeRevocations(signature, certificates);
    m_signatures.Add(std::move(signature));
}

void PKCS7SignatureSet::AddContextualCertificates(STACK_OF(X509) * certificates)
{
    if (X509Count(certificates) == 0)
        return;
    if (!m_contextual)
        m_contextual = DuplicateX509Stack(certificates);
    else
        PushX509(m_contextual, certificates);
}

void PKCS7SignatureSet::ClearContextualCertificates()
{
    m_contextual.Reset();
}

STACK_OF(X509) * PKCS7SignatureSet::SupportingCertificates(PKCS7* signature)
{
    if (signature == nullptr)
        return nullptr;
    STACK_OF(X509)* own = OwnCertificates(signature);
    if (X509Count(own) == 0)
        return m_contextual;
    if (X509Count(m_contextual) == 0)
        return own;
    return m_merged.Add(Merge(own, m_contextual));
}

void PKCS7SignatureSet::VerifySigners(const HashSet& hashes)
{
    m_verified.ReleaseAll();
    for (uint32_t i = 0; i < m_signatures.Count(); ++i)
        VerifySignersFromSignature(m_signatures[i], hashes);
}

void PKCS7SignatureSet::VerifySignersFromSignature(PKCS7* signature, const HashSet& hashes)
{
    if (!IsSignedData(signature))
        return;
    PKCS7_SIGNED* part = signature->d.sign;
    for (int i = 0; i < SignerInfoCount(part); ++i) {
        PKCS7_SIGNER_INFO* signerInfo = SignerInfoAt(part, i);
        STACK_OF(X509)* supporting = SupportingCertificates(signature);
        const int count = X509Count(supporting);
        for (int c = 0; c < count; ++c) {
            X509* certificate = X509At(supporting, c);
            if (Matches(signerInfo, certificate))
                VerifySigner(signature, signerInfo, certificate, supporting, hashes);
        }
    }
}

void PKCS7SignatureSet::VerifySigner(PKCS7* signature, PKCS7_SIGNER_INFO* signerInfo, X509* certificate,
                                     STACK_OF(X509) * supporting, const HashSet& hashes)
{
    if (!IsSignedData(signature) || signerInfo == nullptr || certificate == nullptr)
        return;
    const OpenSSLHashReceiver* hasher = GetHasher(hashes, signerInfo);
    if (hasher == nullptr || hasher->Bio() == nullptr)
        return;
    try {
        const UStringRef<UTF8> name =
            LookupHashAlgorithmName(KIV_CRYPTO(OBJ_obj2nid)(signerInfo->digest_alg->algorithm));
        if (!AllowableHashAlgorithms::The().IsSignatureAlgorithm(name)) {
            m_stored.Reset(new CaughtExceptionOfType<NoAuthorizedDigestAlgorithm>(NoAuthorizedDigestAlgorithm(name)));
            return;
        }
        SignatureVerify(hasher->Bio(), signature, signerInfo, certificate);
        CurrentSignatureTrustHooks().verifyMultiSignatures(signature->d.sign->signer_info, signerInfo,
                                                           HashAlgorithmSet(kNID_sha1, kNID_sha256), supporting);
        m_verified.Add(X509Signer{certificate, supporting, signerInfo});
    } catch (...) {
        m_stored = CopyCurrentException();
    }
}

const OpenSSLHashReceiver* PKCS7SignatureSet::GetHasher(const HashSet& hashes, PKCS7_SIGNER_INFO* signerInfo)
{
    if (signerInfo == nullptr || signerInfo->digest_alg == nullptr || signerInfo->digest_alg->algorithm == nullptr)
        return nullptr;
    return hashes.Get(KIV_CRYPTO(OBJ_obj2nid)(signerInfo->digest_alg->algorithm));
}

X509Signer PKCS7SignatureSet::VerifiedSigner(uint32_t position) const
{
    return m_verified[position];
}

STACK_OF(X509) * PKCS7SignatureSet::AuthorizedSigner(uint32_t position) const
{
    return m_authorized[position];
}

void PKCS7SignatureSet::AuthorizeSigners(const PKCS7SignaturePolicy& policy)
{
    m_authorized.ReleaseAll();
    for (uint32_t i = 0; i < m_verified.Count(); ++i) {
        try {
            AutoX509Stack chain = policy.AuthorizeSigner(m_verified[i]);
            if (X509Count(chain) > 0)
                m_authorized.Add(std::move(chain));
        } catch (...) {
            m_stored = CopyCurrentException();
        }
    }
}

void PKCS7SignatureSet::ThrowAuthorizationError()
{
    if (m_verified.Count() > 0 && m_authorized.Count() > 0)
        return;
    if (m_stored)
        throw NoAuthorizedSignature(std::move(m_stored));
    if (m_verified.Count() == 0)
        throw NoVerifiedSignature();
    throw NoAuthorizedSignature();
}

void SignatureSet::AuthorizeSigners(const SignatureAcceptancePolicy& policy)
{
    if (const auto* pkcs7 = dynamic_cast<const PKCS7SignaturePolicy*>(&policy))
        PKCS7SignatureSet::AuthorizeSigners(*pkcs7);
}
