/*
 * Teaches the library to encode and decode a stack of certificates as one CRL extension, then
 * adds, removes and reads that extension. The static functions are void* adapters that the library
 * calls through s_method. The public functions obtain the NID from SupportingCertificatesNID, so
 * registration has happened before the library needs the method.
 */
#include "crypto/CRLSupportingCertificates.h"

#include "crypto/CryptoFunctions.h"
#include "crypto/PrivateObjectIdentifiers.h"
#include "crypto/X509CRL.h"

#include <mutex>

namespace {

void* NewStack()
{
    return KIV_CRYPTO(sk_new_null)();
}

void FreeX509(void* certificate)
{
    KIV_CRYPTO(X509_free)(static_cast<X509*>(certificate));
}

// Frees the certificates along with the stack, since a decoded stack owns its elements.
void FreeStack(void* stack)
{
    if (stack != nullptr)
        KIV_CRYPTO(sk_pop_free)(static_cast<OPENSSL_STACK*>(stack), &FreeX509);
}

int I2DX509(const void* certificate, unsigned char** out)
{
    return KIV_CRYPTO(i2d_X509)(static_cast<const X509*>(certificate), out);
}

// The reuse argument is ignored, so decoding yields a new certificate each time.
void* D2IX509(void** /*reuse*/, const unsigned char** in, long length)
{
    return KIV_CRYPTO(d2i_X509)(nullptr, in, length);
}

void* D2IStack(void* /*reuse*/, const unsigned char** in, long length)
{
    return KIV_CRYPTO(d2i_ASN1_SET)(nullptr, in, length, &D2IX509, &FreeX509, 1, V_ASN1_CONTEXT_SPECIFIC);
}

int I2DStack(const void* stack, unsigned char** out)
{
    // The trailing 1 marks a SET rather than a SEQUENCE, so the elements are written in DER's
    // sorted order and the stack's order is not preserved.
    return KIV_CRYPTO(i2d_ASN1_SET)(static_cast<OPENSSL_STACK*>(const_cast<void*>(stack)), out, &I2DX509, 1,
                                    V_ASN1_CONTEXT_SPECIFIC, 1);
}

// The null item pointer makes the library use the four old-style callbacks after it. The object
// must be static because the library keeps its address.
X509V3_EXT_METHOD s_method = {
    0, 0, nullptr, &NewStack, &FreeStack, &D2IStack, &I2DStack,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

} // namespace

int SupportingCertificatesNID()
{
    static std::once_flag once;
    static int nid = 0;
    std::call_once(once, [] {
        // The NID is known only at run time and must be filled in before registration, as the
        // library finds methods by it. If either call throws, call_once lets the next caller try
        // again.
        s_method.ext_nid = TavrixSupportingCertificatesNID();
        nid = RegisterX509ExtensionType(&s_method);
    });
    return nid;
}

AutoX509Extension MakeSupportingCertificatesExtension(STACK_OF(X509)* certificates)
{
    return MakeX509Extension(SupportingCertificatesNID(), false, certificates);
}

void AddSupportingCertificatesExtension(X509_CRL* crl, STACK_OF(X509)* certificates)
{
    AutoX509Extension extension = MakeSupportingCertificatesExtension(certificates);
    AddExtension(crl, extension);
}

void DeleteSupportingCertificates(X509_CRL* crl)
{
    DeleteExtensionsByNID(crl, SupportingCertificatesNID());
}

AutoX509Stack GetSupportingCertificates(X509_CRL* crl)
{
    if (crl == nullptr)
        throw GetCRLSupportingCertificatesFailed();
    void* decoded = KIV_CRYPTO(X509_CRL_get_ext_d2i)(crl, SupportingCertificatesNID(), nullptr, nullptr);
    AutoX509Stack stack(static_cast<STACK_OF(X509)*>(decoded));
    // An absent extension is an ordinary result here, so the errors the lookup may have queued are
    // dropped lest a later failure report them. This empties the thread's whole queue.
    if (!stack)
        KIV_CRYPTO(ERR_clear_error)();
    return stack;
}
