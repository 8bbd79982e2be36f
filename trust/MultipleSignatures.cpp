#include "trust/MultipleSignatures.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/PKCS7Object.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/SignatureTrustHooks.h"
#include "crypto/X509Stack.h"
#include "text/CopiedStdException.h"

#include <string>
#include <vector>

namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kOctetString = 0x04;

// Registered before any of them can be thrown, so that signature verification keeps the cause's type.
const bool s_copiersRegistered = (RegisterExceptionCopier<DeserializePKCS7MultipleSignaturesAttributeFailed>(),
                                  RegisterExceptionCopier<VerifyMultiSignaturesFailed>(), true);

void AppendDER(std::string& out, unsigned char tag, const std::string& contents)
{
    out.push_back(static_cast<char>(tag));
    const std::size_t length = contents.size();
    if (length < 0x80) {
        out.push_back(static_cast<char>(length));
    } else {
        unsigned char bytes[sizeof(std::size_t)];
        unsigned count = 0;
        for (std::size_t rest = length; rest != 0; rest >>= 8)
            bytes[count++] = static_cast<unsigned char>(rest & 0xFF);
        out.push_back(static_cast<char>(0x80 | count));
        while (count > 0)
            out.push_back(static_cast<char>(bytes[--count]));
    }
    out += contents;
}

std::string AlgorithmDER(X509_ALGOR* algorithm)
{
    const int length = algorithm != nullptr ? KIV_CRYPTO(i2d_X509_ALGOR)(algorithm, nullptr) : 0;
    if (length <= 0)
        throw NewPKCS7MultipleSignaturesAttributeFailed();
    std::string der(static_cast<std::size_t>(length), '\0');
    unsigned char* cursor = reinterpret_cast<unsigned char*>(der.data());
    KIV_CRYPTO(i2d_X509_ALGOR)(algorithm, &cursor);
    return der;
}

// The contents of the definite-length element of the tag at the start of rest; rest moves past it.
ConstData ReadElement(ConstData& rest, unsigned char tag)
{
    const unsigned char* p = rest.begin();
    const unsigned char* end = rest.end();
    if (end - p < 2 || *p++ != tag)
        throw DeserializePKCS7MultipleSignaturesAttributeFailed();
    std::size_t length = *p++;
    if (length & 0x80) {
        const unsigned count = length & 0x7F;
        if (count == 0 || count > 4 || static_cast<std::size_t>(end - p) < count)
            throw DeserializePKCS7MultipleSignaturesAttributeFailed();
        length = 0;
        for (unsigned i = 0; i < count; ++i)
            length = (length << 8) | *p++;
    }
    if (static_cast<std::size_t>(end - p) < length)
        throw DeserializePKCS7MultipleSignaturesAttributeFailed();
    rest = ConstData(p + length, end);
    return ConstData(p, p + length);
}

X509_ALGOR* ReadAlgorithm(ConstData& rest)
{
    const unsigned char* cursor = rest.begin();
    X509_ALGOR* algorithm = KIV_CRYPTO(d2i_X509_ALGOR)(nullptr, &cursor, static_cast<long>(rest.Length()));
    if (algorithm == nullptr)
        throw DeserializePKCS7MultipleSignaturesAttributeFailed();
    rest = ConstData(cursor, rest.end());
    return algorithm;
}

X509_ALGOR* NewAlgorithm(long nid)
{
    X509_ALGOR* algorithm = KIV_CRYPTO(X509_ALGOR_new)();
    if (algorithm == nullptr)
        throw NewPKCS7MultipleSignaturesAttributeFailed();
    if (KIV_CRYPTO(X509_ALGOR_set0)(algorithm, KIV_CRYPTO(OBJ_nid2obj)(static_cast<int>(nid)), V_ASN1_NULL,
                                    nullptr) == 0) {
        KIV_CRYPTO(X509_ALGOR_free)(algorithm);
        throw NewPKCS7MultipleSignaturesAttributeFailed();
    }
    return algorithm;
}

int AlgorithmNID(const X509_ALGOR* algorithm)
{
    return algorithm != nullptr && algorithm->algorithm != nullptr ? KIV_CRYPTO(OBJ_obj2nid)(algorithm->algorithm)
                                                                     : NID_undef;
}

int AttributeNID(X509_ATTRIBUTE* attribute)
{
    return KIV_CRYPTO(OBJ_obj2nid)(KIV_CRYPTO(X509_ATTRIBUTE_get0_object)(attribute));
}

template <class T>
int StackCount(T* stack)
{
    return stack != nullptr ? KIV_CRYPTO(sk_num)(reinterpret_cast<OPENSSL_STACK*>(stack)) : 0;
}

template <class Element, class T>
Element* StackAt(T* stack, int position)
{
    return static_cast<Element*>(KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(stack), position));
}

// The subjects of the two signing certificates name the same signer.
bool SameSubject(X509* a, X509* b)
{
    return KIV_CRYPTO(X509_NAME_cmp)(KIV_CRYPTO(X509_get_subject_name)(a), KIV_CRYPTO(X509_get_subject_name)(b)) ==
           0;
}

} // namespace

PKCS7_MULTIPLE_SIGNATURES* PKCS7_MULTIPLE_SIGNATURES_new()
{
    return new (std::nothrow) PKCS7_MULTIPLE_SIGNATURES{nullptr, nullptr, nullptr};
}

void PKCS7_MULTIPLE_SIGNATURES_free(PKCS7_MULTIPLE_SIGNATURES* attribute)
{
    delete attribute;
}

PKCS7_SIGNED_ATTRS_HASH* PKCS7_SIGNED_ATTRS_HASH_new()
{
    return new (std::nothrow) PKCS7_SIGNED_ATTRS_HASH{nullptr, nullptr};
}

void PKCS7_SIGNED_ATTRS_HASH_free(PKCS7_SIGNED_ATTRS_HASH* hash)
{
    delete hash;
}

void AutoPKCS7MultipleSignaturesAttribute::Dispose(PKCS7_MULTIPLE_SIGNATURES* attribute) noexcept
{
    if (attribute == nullptr)
        return;
    KIV_CRYPTO(X509_ALGOR_free)(attribute->digestAlgorithm);
    KIV_CRYPTO(X509_ALGOR_free)(attribute->signatureAlgorithm);
    if (PKCS7_SIGNED_ATTRS_HASH* hash = attribute->signedAttrsHash) {
        KIV_CRYPTO(X509_ALGOR_free)(hash->hashAlgorithm);
        KIV_CRYPTO(ASN1_OCTET_STRING_free)(hash->hash);
        PKCS7_SIGNED_ATTRS_HASH_free(hash);
    }
    PKCS7_MULTIPLE_SIGNATURES_free(attribute);
}

int MultipleSignaturesNID()
{
    static const unsigned char oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x1C};
    static PrivateObjectDetail::ObjectDescription description = PrivateObjectDetail::Describe(
        oid, sizeof oid, "id-smime-aa-multipleSignatures", "id-smime-aa-multipleSignatures");
    // A library that knows the identifier already gives attributes read from signatures its own NID; a
    // second NID for the same identifier would never match them.
    PrivateObjectDetail::ObjectDescription probe = description;
    probe.nid = NID_undef;
    const int known = KIV_CRYPTO(OBJ_obj2nid)(&probe.Object());
    if (known != NID_undef)
        return known;
    return AddObjectToOpenSSLTables(description.Object());
}

AutoPKCS7MultipleSignaturesAttribute NewPKCS7MultipleSignaturesAttribute()
{
    AutoPKCS7MultipleSignaturesAttribute attribute(PKCS7_MULTIPLE_SIGNATURES_new());
    if (!attribute)
        throw NewPKCS7MultipleSignaturesAttributeFailed();
    attribute->signedAttrsHash = PKCS7_SIGNED_ATTRS_HASH_new();
    if (attribute->signedAttrsHash == nullptr)
        throw NewPKCS7MultipleSignaturesAttributeFailed();
    return attribute;
}

AutoPKCS7MultipleSignaturesAttribute NewPKCS7MultipleSignaturesAttribute(const OpenSSLHashValue& hash, long digestNID,
                                                                         long signatureNID)
{
    AutoPKCS7MultipleSignaturesAttribute attribute = NewPKCS7MultipleSignaturesAttribute();
    attribute->digestAlgorithm = NewAlgorithm(digestNID);
    attribute->signatureAlgorithm = NewAlgorithm(signatureNID);
    attribute->signedAttrsHash->hashAlgorithm = NewAlgorithm(hash.GetAlgorithm());
    const std::string hex = hash.AsHexString();
    attribute->signedAttrsHash->hash = NewASN1OctetString(ConstData(hex.data(), hex.size())).Release();
    return attribute;
}

AutoASN1OctetString SerializePKCS7MultipleSignaturesAttribute(PKCS7_MULTIPLE_SIGNATURES* attribute)
{
    if (attribute == nullptr || attribute->signedAttrsHash == nullptr || attribute->signedAttrsHash->hash == nullptr)
        throw NewPKCS7MultipleSignaturesAttributeFailed();
    const ConstData hash = AsConstData(attribute->signedAttrsHash->hash);
    std::string innerFields = AlgorithmDER(attribute->signedAttrsHash->hashAlgorithm);
    AppendDER(innerFields, kOctetString, std::string(hash.Chars(), hash.Length()));
    std::string inner;
    AppendDER(inner, kSequence, innerFields);

    std::string outerFields = AlgorithmDER(attribute->digestAlgorithm) + AlgorithmDER(attribute->signatureAlgorithm);
    AppendDER(outerFields, kOctetString, inner);
    std::string outer;
    AppendDER(outer, kSequence, outerFields);
    return NewASN1OctetString(ConstData(outer.data(), outer.size()));
}

AutoPKCS7MultipleSignaturesAttribute DeserializePKCS7MultipleSignaturesAttribute(const ASN1_STRING* value)
{
    if (value == nullptr)
        throw DeserializePKCS7MultipleSignaturesAttributeFailed();
    AutoPKCS7MultipleSignaturesAttribute attribute(PKCS7_MULTIPLE_SIGNATURES_new());
    if (!attribute)
        throw DeserializePKCS7MultipleSignaturesAttributeFailed();
    ConstData whole = AsConstData(value);
    ConstData fields = ReadElement(whole, kSequence);
    attribute->digestAlgorithm = ReadAlgorithm(fields);
    attribute->signatureAlgorithm = ReadAlgorithm(fields);
    ConstData wrapped = ReadElement(fields, kOctetString);
    if (!fields.IsEmpty())
        throw DeserializePKCS7MultipleSignaturesAttributeFailed();

    attribute->signedAttrsHash = PKCS7_SIGNED_ATTRS_HASH_new();
    if (attribute->signedAttrsHash == nullptr)
        throw DeserializePKCS7MultipleSignaturesAttributeFailed();
    ConstData innerFields = ReadElement(wrapped, kSequence);
    attribute->signedAttrsHash->hashAlgorithm = ReadAlgorithm(innerFields);
    const ConstData hash = ReadElement(innerFields, kOctetString);
    attribute->signedAttrsHash->hash = NewASN1OctetString(hash).Release();
    return attribute;
}

AutoX509Attribute MakeX509Attribute(PKCS7_MULTIPLE_SIGNATURES* attribute)
{
    return NewX509Attribute(MultipleSignaturesNID(), SerializePKCS7MultipleSignaturesAttribute(attribute));
}

void HashAttributesForMultiSignature(STACK_OF(X509_ATTRIBUTE) * attributes, HashSet& hashes,
                                     const HashAlgorithmSet& algorithms)
{
    const int multipleSignatures = MultipleSignaturesNID();
    AutoX509AttributeStack digested = CreateX509AttributeStack();
    for (int i = 0; i < X509AttributeCount(attributes); ++i) {
        X509_ATTRIBUTE* attribute = X509AttributeAt(attributes, i);
        if (AttributeNID(attribute) != multipleSignatures)
            AddAttribute(digested, DuplicateX509Attribute(attribute));
    }
    std::vector<unsigned char> der(X509AttributeStackWrittenSizeBound(digested));
    Buffer buffer(der.data(), der.data() + der.size());
    WriteX509AttributeStack(buffer, digested);

    DataReceiver& receiver = hashes(algorithms);
    receiver.Start();
    receiver.Receive(ConstData(der.data(), buffer.position));
    receiver.ReceiveEnd();
}

bool MultiSignatureMatches(PKCS7_SIGNER_INFO* signer, PKCS7_MULTIPLE_SIGNATURES* attribute,
                           PKCS7_SIGNER_INFO* candidate, STACK_OF(X509) * certificates)
{
    if (signer == nullptr || attribute == nullptr || candidate == nullptr)
        return false;
    X509* signerCertificate = nullptr;
    X509* candidateCertificate = nullptr;
    for (int i = 0; i < X509Count(certificates); ++i) {
        X509* certificate = X509At(certificates, i);
        if (Matches(signer, certificate))
            signerCertificate = certificate;
        if (Matches(candidate, certificate))
            candidateCertificate = certificate;
    }
    if (signerCertificate == nullptr || candidateCertificate == nullptr)
        return false;
    if (!SameSubject(signerCertificate, candidateCertificate))
        return false;
    const int digest = AlgorithmNID(candidate->digest_alg);
    if (digest == NID_undef || digest != AlgorithmNID(attribute->digestAlgorithm))
        return false;
    const int signature = AlgorithmNID(candidate->digest_enc_alg);
    return signature != NID_undef && signature == AlgorithmNID(attribute->signatureAlgorithm);
}

bool VerifyMultiSignature(STACK_OF(PKCS7_SIGNER_INFO) * signerInfos, PKCS7_SIGNER_INFO* signer,
                          PKCS7_MULTIPLE_SIGNATURES* attribute, STACK_OF(X509) * certificates)
{
    PKCS7_SIGNER_INFO* sibling = nullptr;
    for (int i = 0; i < StackCount(signerInfos) && sibling == nullptr; ++i) {
        PKCS7_SIGNER_INFO* candidate = StackAt<PKCS7_SIGNER_INFO>(signerInfos, i);
        if (MultiSignatureMatches(signer, attribute, candidate, certificates))
            sibling = candidate;
    }
    if (sibling == nullptr || attribute->signedAttrsHash == nullptr)
        return false;
    const int algorithm = AlgorithmNID(attribute->signedAttrsHash->hashAlgorithm);
    HashSet hashes;
    HashAttributesForMultiSignature(sibling->auth_attr, hashes, HashAlgorithmSet(algorithm));
    const OpenSSLHashReceiver* digest = hashes.Get(algorithm);
    if (digest == nullptr)
        return false;
    const std::string hex = digest->Value().AsHexString();
    return ConstData(hex.data(), hex.size()) == AsConstData(attribute->signedAttrsHash->hash);
}

bool VerifyMultiSignatures(STACK_OF(PKCS7_SIGNER_INFO) * signerInfos, PKCS7_SIGNER_INFO* signer,
                           const HashAlgorithmSet& allowed, STACK_OF(X509) * certificates)
{
    static_cast<void>(s_copiersRegistered);
    if (signer == nullptr)
        return true;
    const int multipleSignatures = MultipleSignaturesNID();
    for (int i = 0; i < X509AttributeCount(signer->auth_attr); ++i) {
        X509_ATTRIBUTE* attribute = X509AttributeAt(signer->auth_attr, i);
        if (AttributeNID(attribute) != multipleSignatures)
            continue;
        ASN1_TYPE* value = KIV_CRYPTO(X509_ATTRIBUTE_get0_type)(attribute, 0);
        if (value == nullptr || value->type == V_ASN1_BOOLEAN || value->type == V_ASN1_NULL ||
            value->type == V_ASN1_OBJECT)
            throw DeserializePKCS7MultipleSignaturesAttributeFailed();
        AutoPKCS7MultipleSignaturesAttribute parsed = DeserializePKCS7MultipleSignaturesAttribute(value->value.asn1_string);
        if (!allowed.Contains(AlgorithmNID(parsed->digestAlgorithm)))
            continue;
        if (!VerifyMultiSignature(signerInfos, signer, parsed, certificates))
            throw VerifyMultiSignaturesFailed();
    }
    return true;
}

void InstallMultiSignatureVerification()
{
    SignatureTrustHooks hooks = CurrentSignatureTrustHooks();
    hooks.verifyMultiSignatures = &VerifyMultiSignatures;
    SetSignatureTrustHooks(hooks);
}
