/*
 * Turns the loaded library's PKCS#7 calls into functions that return owning holders or throw. To
 * build an object, CreatePKCS7 and SetType come first, then cipher, recipients, certificates or
 * signers, then the chain from PKCS7DataInit; PKCS7DataDecode gives the chain for the way back.
 * Where the library takes over a pointer, the holder releases it after the call has succeeded, so
 * a throw leaves it owned. Exception copiers are registered during static initialisation, so that
 * failures can pass between threads.
 */
#include "crypto/PKCS7Object.h"

#include "core/StringReceiver.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/StreamBIO.h"
#include "text/CopiedStdException.h"

namespace {

// The library's stack functions take an untyped, non-const stack; the callers here only read
// through it.
OPENSSL_STACK* AsStack(const void* stack)
{
    return reinterpret_cast<OPENSSL_STACK*>(const_cast<void*>(stack));
}

// Copies the failure with the text of the thread that met it: the library's error queue is read now, before
// the copy can travel.
AutoPtr<CaughtException> CopyPKCS7SignatureVerifyFailed()
{
    // Rethrows the current exception to find its type, so this must run while one is being
    // handled; with none, the throw ends the program. Another type passes out of the function.
    try {
        throw;
    } catch (const PKCS7SignatureVerifyFailed& failure) {
        // The result is dropped, but the call must precede the copy so that the copy takes the
        // text along.
        static_cast<void>(failure.what());
        return AutoPtr<CaughtException>(new CaughtExceptionOfType<PKCS7SignatureVerifyFailed>(failure));
    }
}

// The comma operator runs both registrations, in this order, and then yields true.
const bool g_copierRegistered = (RegisterExceptionCopierFunction(&CopyCurrentException<std::exception>),
                                 RegisterExceptionCopierFunction(&CopyPKCS7SignatureVerifyFailed), true);

} // namespace

void AutoPKCS7::DisposePKCS7(PKCS7* object) noexcept
{
    // An empty holder makes no library call, so it can be destroyed even when the library is not
    // loaded.
    if (object != nullptr)
        KIV_CRYPTO(PKCS7_free)(object);
}

AutoPKCS7 CreatePKCS7()
{
    AutoPKCS7 object(KIV_CRYPTO(PKCS7_new)());
    if (!object)
        throw CreatePKCS7Failed();
    return object;
}

AutoPKCS7 DuplicatePKCS7(PKCS7* object)
{
    // A null object ends in the same exception as a failed copy.
    AutoPKCS7 copy(object != nullptr ? KIV_CRYPTO(PKCS7_dup)(object) : nullptr);
    if (!copy)
        throw DuplicatePKCS7Failed();
    return copy;
}

void SetType(PKCS7* object, int contentTypeNID)
{
    // The type decides which inner part the library allocates, so this must come before a cipher,
    // recipients, certificates or signers are added.
    if (KIV_CRYPTO(PKCS7_set_type)(object, contentTypeNID) < 1)
        throw PKCS7SetTypeFailed();
}

void ContentNew(PKCS7* object, int contentTypeNID)
{
    if (KIV_CRYPTO(PKCS7_content_new)(object, contentTypeNID) < 1)
        throw PKCS7ContentNewFailed();
}

void SetDetached(PKCS7* object, bool detached)
{
    if (object == nullptr)
        return;
    // The library refuses other types with a queued error, which must not end up in a later failure's text.
    KIV_CRYPTO(ERR_set_mark)();
    // The result is ignored, which makes the call a no-op for other types. Going back to the mark
    // drops just the errors queued since then; older ones stay.
    KIV_CRYPTO(PKCS7_ctrl)(object, PKCS7_OP_SET_DETACHED_SIGNATURE, detached ? 1 : 0, nullptr);
    KIV_CRYPTO(ERR_pop_to_mark)();
}

bool IsDetachedSignature(PKCS7* object)
{
    // Checking the type first answers false for other objects without the library queueing an
    // error.
    if (object == nullptr || object->type == nullptr || KIV_CRYPTO(OBJ_obj2nid)(object->type) != NID_pkcs7_signed ||
        object->d.sign == nullptr)
        return false;
    return KIV_CRYPTO(PKCS7_ctrl)(object, PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr) == 1;
}

void SetCipher(PKCS7* object, const EVP_CIPHER* cipher)
{
    if (KIV_CRYPTO(PKCS7_set_cipher)(object, cipher) < 1)
        throw PKCS7SetCipherFailed();
}

void AddRecipient(PKCS7* object, X509* certificate)
{
    // The library returns the new recipient info, which the object owns, so failure is null here
    // and not a number below 1.
    if (KIV_CRYPTO(PKCS7_add_recipient)(object, certificate) == nullptr)
        throw PKCS7AddRecipientFailed();
}

void AddRecipients(PKCS7* object, STACK_OF(X509) * certificates)
{
    const int count = X509Count(certificates);
    // Nothing is rolled back: if the second of three fails, the first stays in the object and the
    // third is not tried.
    for (int i = 0; i < count; ++i)
        AddRecipient(object, X509At(certificates, i));
}

void AddCertificate(PKCS7* object, X509* certificate)
{
    if (KIV_CRYPTO(PKCS7_add_certificate)(object, certificate) < 1)
        throw PKCS7AddCertificateFailed();
}

void AddCertificates(PKCS7* object, STACK_OF(X509) * certificates)
{
    const int count = X509Count(certificates);
    for (int i = 0; i < count; ++i)
        AddCertificate(object, X509At(certificates, i));
}

void AddRevocationList(PKCS7* object, X509_CRL* crl)
{
    if (KIV_CRYPTO(PKCS7_add_crl)(object, crl) < 1)
        throw PKCS7AddRevocationListFailed();
}

void AddRevocationLists(PKCS7* object, STACK_OF(X509_CRL) * crls)
{
    // A null stack counts as 0, so the loop is skipped.
    const int count = crls != nullptr ? KIV_CRYPTO(sk_num)(AsStack(crls)) : 0;
    for (int i = 0; i < count; ++i)
        AddRevocationList(object, static_cast<X509_CRL*>(KIV_CRYPTO(sk_value)(AsStack(crls), i)));
}

void AddSigner(PKCS7* object, AutoPKCS7SignerInfo&& signerInfo)
{
    if (KIV_CRYPTO(PKCS7_add_signer)(object, signerInfo) < 1)
        throw PKCS7AddSignerFailed();
    // The object now holds this very pointer; keeping it in the holder as well would free it
    // twice, and releasing it before the call would leak it on failure.
    signerInfo.Release();
}

PKCS7_SIGNED* GetSigned(PKCS7* object)
{
    // The parts share a union, so the type must be checked before d.sign is read; for enveloped
    // data the same bytes point to a different structure.
    if (object == nullptr || object->type == nullptr || KIV_CRYPTO(OBJ_obj2nid)(object->type) != NID_pkcs7_signed ||
        object->d.sign == nullptr)
        throw WrongPKCS7Type();
    return object->d.sign;
}

PKCS7_ENVELOPE* GetEnveloped(PKCS7* object)
{
    if (object == nullptr || object->type == nullptr ||
        KIV_CRYPTO(OBJ_obj2nid)(object->type) != NID_pkcs7_enveloped || object->d.enveloped == nullptr)
        throw WrongPKCS7Type();
    // Valid as long as the object lives and keeps its type.
    return object->d.enveloped;
}

AutoX509ReferenceStack GetSigners(PKCS7* object, STACK_OF(X509) * certificates)
{
    KIV_CRYPTO(ERR_set_mark)();
    // The flags are 0, so the object's own certificates are searched too. The stack is the
    // caller's but its certificates are not, hence a holder of references.
    AutoX509ReferenceStack signers(KIV_CRYPTO(PKCS7_get0_signers)(object, certificates, 0));
    KIV_CRYPTO(ERR_pop_to_mark)(); // none found is an answer, not a failure
    return signers;
}

bool Matches(PKCS7_SIGNER_INFO* signerInfo, X509* certificate)
{
    if (signerInfo == nullptr || signerInfo->issuer_and_serial == nullptr ||
        signerInfo->issuer_and_serial->issuer == nullptr || signerInfo->issuer_and_serial->serial == nullptr)
        return false;
    if (certificate == nullptr)
        return false;
    X509_NAME* issuer = KIV_CRYPTO(X509_get_issuer_name)(certificate);
    ASN1_INTEGER* serial = KIV_CRYPTO(X509_get_serialNumber)(certificate);
    if (issuer == nullptr || serial == nullptr)
        return false;
    // Serial 7 of one issuer and serial 7 of another are different certificates, so the issuer is
    // compared as well.
    if (KIV_CRYPTO(ASN1_INTEGER_cmp)(signerInfo->issuer_and_serial->serial, serial) != 0)
        return false;
    return KIV_CRYPTO(X509_NAME_cmp)(signerInfo->issuer_and_serial->issuer, issuer) == 0;
}

AutoPKCS7 ReadPKCS7(BIO* bio)
{
    AutoPKCS7 object(KIV_CRYPTO(d2i_PKCS7_bio)(bio, nullptr));
    if (!object)
        throw ReadPKCS7Failed();
    return object;
}

void WritePKCS7(BIO* bio, PKCS7* object)
{
    if (KIV_CRYPTO(i2d_PKCS7_bio)(bio, object) < 1)
        throw WritePKCS7Failed();
}

std::string WritePKCS7(PKCS7* object)
{
    std::string result;
    StringReceiver receiver(result);
    receiver.Start();
    {
        // The inner block destroys the BIO before ReceiveEnd, so nothing can write to the receiver
        // after its end.
        AutoBIO bio = NewWritingBIO(receiver);
        WritePKCS7(bio, object);
    }
    receiver.ReceiveEnd();
    return result;
}

AutoBIODeque PKCS7DataInit(PKCS7* object, ByteSink& writer)
{
    AutoBIO sink = NewWritingBIO(writer);
    BIO* head = KIV_CRYPTO(PKCS7_dataInit)(object, sink);
    // On failure the sink is still the holder's and is freed by the throw. On success the chain
    // owns it, and the writer must outlive that chain.
    if (head == nullptr)
        throw PKCS7DataInitFailed();
    sink.Release(); // now the chain's last BIO
    return AutoBIODeque(head);
}

AutoBIODeque PKCS7DataDecode(PKCS7* object, EVP_PKEY* key, DataReader& reader, X509* certificate)
{
    AutoBIO source = NewReadingBIO(reader);
    // With a source given, the library reads the encrypted content from it and not from the
    // object, which may therefore hold just the header, as in PKCS7Decryptor.
    BIO* head = KIV_CRYPTO(PKCS7_dataDecode)(object, key, source, certificate);
    if (head == nullptr)
        throw PKCS7DataDecodeFailed();
    source.Release(); // now the chain's last BIO
    return AutoBIODeque(head);
}

void SignatureVerify(BIO* chain, PKCS7* object, PKCS7_SIGNER_INFO* signerInfo, X509* certificate)
{
    static_cast<void>(g_copierRegistered);
    // The digest comes from the chain's digest filter, so the whole content must have passed
    // through before this call. A wrong signature (0) and a check that could not be made (-1)
    // throw the same class.
    if (KIV_CRYPTO(PKCS7_signatureVerify)(chain, object, signerInfo, certificate) < 1)
        throw PKCS7SignatureVerifyFailed();
}
