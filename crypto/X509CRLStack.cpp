#include "crypto/X509CRLStack.h"

#include "core/DataOverflow.h"
#include "crypto/CryptoFunctions.h"

namespace {

OPENSSL_STACK* Raw(const STACK_OF(X509_CRL)* stack)
{
    return reinterpret_cast<OPENSSL_STACK*>(const_cast<STACK_OF(X509_CRL)*>(stack));
}

void FreeCRL(void* crl)
{
    KIV_CRYPTO(X509_CRL_free)(static_cast<X509_CRL*>(crl));
}

int I2DCRL(const void* crl, unsigned char** out)
{
    return KIV_CRYPTO(i2d_X509_CRL)(static_cast<const X509_CRL*>(crl), out);
}

void* D2ICRL(void** /*reuse*/, const unsigned char** in, long length)
{
    return KIV_CRYPTO(d2i_X509_CRL)(nullptr, in, length);
}

constexpr int kStackTag = 1;

} // namespace

void AutoX509_CRLStack::DisposeX509_CRLStack(STACK_OF(X509_CRL)* stack) noexcept
{
    if (stack != nullptr)
        KIV_CRYPTO(sk_pop_free)(Raw(stack), &FreeCRL);
}

int X509_CRLCount(const STACK_OF(X509_CRL)* stack)
{
    return stack != nullptr ? KIV_CRYPTO(sk_num)(Raw(stack)) : 0;
}

X509_CRL* X509_CRLAt(const STACK_OF(X509_CRL)* stack, int index)
{
    if (index < 0 || index >= X509_CRLCount(stack))
        return nullptr;
    return static_cast<X509_CRL*>(KIV_CRYPTO(sk_value)(Raw(stack), index));
}

AutoX509_CRLStack CreateX509_CRLStack()
{
    AutoX509_CRLStack stack(reinterpret_cast<STACK_OF(X509_CRL)*>(KIV_CRYPTO(sk_new_null)()));
    if (!stack)
        throw CreateX509_CRLStackFailed();
    return stack;
}

AutoX509_CRLStack DuplicateX509_CRLStack(STACK_OF(X509_CRL)* source)
{
    AutoX509_CRLStack stack = CreateX509_CRLStack();
    const int count = X509_CRLCount(source);
    for (int i = 0; i < count; ++i) {
        AutoX509_CRL copy = DuplicateX509_CRL(X509_CRLAt(source, i));
        AddX509_CRL(stack, copy);
    }
    return stack;
}

unsigned long X509_CRLStackWrittenSizeBound(STACK_OF(X509_CRL)* stack)
{
    if (stack == nullptr)
        return 0;
    const int size = KIV_CRYPTO(i2d_ASN1_SET)(Raw(stack), nullptr, &I2DCRL, kStackTag, V_ASN1_CONTEXT_SPECIFIC, 1);
    return size > 0 ? static_cast<unsigned long>(size) : 0;
}

void WriteX509_CRLStack(Buffer& buffer, STACK_OF(X509_CRL)* stack)
{
    const unsigned long size = X509_CRLStackWrittenSizeBound(stack);
    if (size > buffer.FreeSpace())
        throw DataOverflow();
    unsigned char* out = buffer.position;
    if (KIV_CRYPTO(i2d_ASN1_SET)(Raw(stack), &out, &I2DCRL, kStackTag, V_ASN1_CONTEXT_SPECIFIC, 1) <= 0)
        throw WriteX509_CRLStackFailed();
    buffer.position = out;
}

std::string WriteX509_CRLStackString(STACK_OF(X509_CRL)* stack)
{
    const unsigned long size = X509_CRLStackWrittenSizeBound(stack);
    std::string bytes(size, '\0');
    if (size == 0)
        return bytes;
    unsigned char* start = reinterpret_cast<unsigned char*>(&bytes[0]);
    Buffer buffer(start, start + size);
    WriteX509_CRLStack(buffer, stack);
    return bytes;
}

void ReadX509_CRLStack(ConstBuffer& buffer, STACK_OF(X509_CRL)* stack)
{
    OPENSSL_STACK* target = Raw(stack);
    const unsigned char* cursor = buffer.position;
    if (stack == nullptr ||
        KIV_CRYPTO(d2i_ASN1_SET)(&target, &cursor, static_cast<long>(buffer.Left()), &D2ICRL, &FreeCRL, kStackTag,
                                 V_ASN1_CONTEXT_SPECIFIC) == nullptr)
        throw ReadX509_CRLStackFailed();
}

void AddX509_CRL(AutoX509_CRLStack& stack, AutoX509_CRL& crl)
{
    if (KIV_CRYPTO(sk_push)(Raw(stack), crl.Get()) == 0)
        throw AddX509_CRLFailed();
    crl.Release();
}

AutoX509_CRL RemoveX509_CRL(AutoX509_CRLStack& stack, X509_CRL* crl)
{
    X509_CRL* removed = crl != nullptr ? static_cast<X509_CRL*>(KIV_CRYPTO(sk_delete_ptr)(Raw(stack), crl)) : nullptr;
    if (removed == nullptr)
        throw RemoveX509_CRLFailed();
    return AutoX509_CRL(removed);
}
