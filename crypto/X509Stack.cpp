#include "crypto/X509Stack.h"

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"

#include <cstdlib>
#include <set>

namespace {

OPENSSL_STACK* Raw(const STACK_OF(X509)* stack)
{
    return reinterpret_cast<OPENSSL_STACK*>(const_cast<STACK_OF(X509)*>(stack));
}

void FreeX509(void* certificate)
{
    KIV_CRYPTO(X509_free)(static_cast<X509*>(certificate));
}

int I2DX509(const void* certificate, unsigned char** out)
{
    return KIV_CRYPTO(i2d_X509)(static_cast<const X509*>(certificate), out);
}

void* D2IX509(void** /*reuse*/, const unsigned char** in, long length)
{
    return KIV_CRYPTO(d2i_X509)(nullptr, in, length);
}

constexpr int kStackTag = 1;
constexpr int kContextSpecific = V_ASN1_CONTEXT_SPECIFIC;

} // namespace

void AutoX509Stack::DisposeX509Stack(STACK_OF(X509)* stack) noexcept
{
    if (stack != nullptr)
        KIV_CRYPTO(sk_pop_free)(Raw(stack), &FreeX509);
}

void AutoX509ReferenceStack::DisposeX509ReferenceStack(STACK_OF(X509)* stack) noexcept
{
    if (stack != nullptr)
        KIV_CRYPTO(sk_free)(Raw(stack));
}

int X509Count(const STACK_OF(X509)* stack)
{
    return stack != nullptr ? KIV_CRYPTO(sk_num)(Raw(stack)) : 0;
}

X509* X509At(const STACK_OF(X509)* stack, int index)
{
    if (stack == nullptr || index < 0 || index >= X509Count(stack))
        return nullptr;
    return static_cast<X509*>(KIV_CRYPTO(sk_value)(Raw(stack), index));
}

AutoX509Stack CreateX509Stack()
{
    AutoX509Stack stack(reinterpret_cast<STACK_OF(X509)*>(KIV_CRYPTO(sk_new_null)()));
    if (!stack)
        throw CreateX509StackFailed();
    return stack;
}

AutoX509Stack DuplicateX509Stack(STACK_OF(X509)* source)
{
    AutoX509Stack stack = CreateX509Stack();
    PushX509(stack, source);
    return stack;
}

void PushX509(AutoX509Stack& stack, X509* certificate)
{
    if (KIV_CRYPTO(sk_push)(Raw(stack), certificate) == 0)
        throw PushX509Failed();
    KIV_CRYPTO(X509_up_ref)(certificate);
}

void PushX509(AutoX509Stack& stack, STACK_OF(X509)* source)
{
    const int count = X509Count(source);
    for (int i = 0; i < count; ++i)
        if (X509* certificate = X509At(source, i))
            PushX509(stack, certificate);
}

void UnshiftX509(AutoX509Stack& stack, X509* certificate)
{
    if (KIV_CRYPTO(sk_unshift)(Raw(stack), certificate) == 0)
        throw UnshiftX509Failed();
    KIV_CRYPTO(X509_up_ref)(certificate);
}

AutoX509 PopX509(AutoX509Stack& stack)
{
    X509* certificate = X509Count(stack) > 0 ? static_cast<X509*>(KIV_CRYPTO(sk_pop)(Raw(stack))) : nullptr;
    if (certificate == nullptr)
        throw PopX509Failed();
    return AutoX509(certificate);
}

AutoX509 ShiftX509(AutoX509Stack& stack)
{
    X509* certificate = X509Count(stack) > 0 ? static_cast<X509*>(KIV_CRYPTO(sk_shift)(Raw(stack))) : nullptr;
    if (certificate == nullptr)
        throw ShiftX509Failed();
    return AutoX509(certificate);
}

AutoX509Stack Merge(STACK_OF(X509)* first, STACK_OF(X509)* second)
{
    AutoX509Stack stack = DuplicateX509Stack(first);
    PushX509(stack, second);
    return stack;
}

namespace {

struct X509PointerComparator {
    bool operator()(X509* a, X509* b) const { return KIV_CRYPTO(X509_cmp)(a, b) < 0; }
};

void CollectUniqueCertificates(STACK_OF(X509)* stack, std::set<X509*, X509PointerComparator>& certificates)
{
    const int count = X509Count(stack);
    for (int i = 0; i < count; ++i)
        if (X509* certificate = X509At(stack, i))
            certificates.insert(certificate);
}

} // namespace

AutoX509Stack MergeDistinct(STACK_OF(X509)* first, STACK_OF(X509)* second)
{
    std::set<X509*, X509PointerComparator> certificates;
    CollectUniqueCertificates(first, certificates);
    CollectUniqueCertificates(second, certificates);
    AutoX509Stack stack = CreateX509Stack();
    for (X509* certificate : certificates)
        PushX509(stack, certificate);
    return stack;
}

void ReplaceX509(AutoX509Stack& stack, int index, X509* certificate)
{
    X509* old = X509At(stack, index);
    if (old == nullptr)
        throw ReplaceX509Failed();
    if (KIV_CRYPTO(sk_set)(Raw(stack), index, certificate) == nullptr)
        throw ReplaceX509Failed();
    KIV_CRYPTO(X509_up_ref)(certificate);
    KIV_CRYPTO(X509_free)(old);
}

X509* FindCertificate(STACK_OF(X509)* stack, X509_NAME* issuer, ASN1_INTEGER* serial)
{
    if (stack == nullptr || issuer == nullptr || serial == nullptr)
        throw FindCertificateFailed();
    X509* found = KIV_CRYPTO(X509_find_by_issuer_and_serial)(stack, issuer, serial);
    if (found == nullptr)
        throw FindCertificateFailed();
    return found;
}

X509* FindIssuerCertificate(STACK_OF(X509)* stack, X509* certificate)
{
    if (stack == nullptr || certificate == nullptr)
        throw FindIssuerCertificateFailed();
    const int count = X509Count(stack);
    for (int i = 0; i < count; ++i) {
        X509* candidate = X509At(stack, i);
        if (candidate != nullptr && KIV_CRYPTO(X509_check_issued)(candidate, certificate) == X509_V_OK)
            return candidate;
    }
    throw FindIssuerCertificateFailed();
}

bool AddOrReplaceCertificate(AutoX509Stack& stack, X509* certificate)
{
    const int count = X509Count(stack);
    for (int i = 0; i < count; ++i)
        if (KIV_CRYPTO(X509_cmp)(X509At(stack, i), certificate) == 0)
            return false;
    PushX509(stack, certificate);
    return true;
}

AutoX509Stack PEMReadOneOrMoreX509(BIO* bio)
{
    AutoX509Stack stack = CreateX509Stack();
    {
        AutoX509 first = PEMReadX509(bio);
        PushX509(stack, first);
    }
    while (KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_EOF, 0, nullptr) == 0) {
        AutoX509 next = PEMTryReadX509(bio);
        if (!next)
            break;
        PushX509(stack, next);
    }
    return stack;
}

AutoX509 GetCertAsStrongRefAt(STACK_OF(X509)* stack, int index)
{
    if (index < 0 || index >= X509Count(stack))
        throw InvalidIndexForX509Stack();
    return AddReference(X509At(stack, index));
}

unsigned long X509StackWrittenSizeBound(STACK_OF(X509)* stack)
{
    if (stack == nullptr)
        return 0;
    const int size = KIV_CRYPTO(i2d_ASN1_SET)(Raw(stack), nullptr, &I2DX509, kStackTag, kContextSpecific, 1);
    return size > 0 ? static_cast<unsigned long>(size) : 0;
}

void WriteX509Stack(Buffer& buffer, STACK_OF(X509)* stack)
{
    const unsigned long size = X509StackWrittenSizeBound(stack);
    if (size > buffer.FreeSpace())
        std::abort();
    unsigned char* out = buffer.position;
    KIV_CRYPTO(i2d_ASN1_SET)(Raw(stack), &out, &I2DX509, kStackTag, kContextSpecific, 1);
    buffer.position = out;
}

void ReadX509Stack(ConstBuffer& buffer, STACK_OF(X509)* stack)
{
    OPENSSL_STACK* target = Raw(stack);
    const unsigned char* cursor = buffer.position;
    if (stack == nullptr ||
        KIV_CRYPTO(d2i_ASN1_SET)(&target, &cursor, static_cast<long>(buffer.Left()), &D2IX509, &FreeX509,
                                 kStackTag, kContextSpecific) == nullptr)
        throw ReadX509StackFailed();
}

AutoX509ReferenceStack CreateX509ReferenceStack()
{
    AutoX509ReferenceStack stack(reinterpret_cast<STACK_OF(X509)*>(KIV_CRYPTO(sk_new_null)()));
    if (!stack)
        throw CreateX509ReferenceStackFailed();
    return stack;
}
