#pragma once
// Stacks of CRLs that own their CRLs, and their encoded form: DER of an implicit [1] SET OF CertificateList
// (first byte 0xA1, as the CRLs of a PKCS#7 signed-data are tagged), elements in DER SET OF order; an empty
// stack is 0xA1 0x00. The revocation store keeps its CRLs in this form.

#include "core/Buffer.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"
#include "crypto/X509CRL.h"

#include <string>

KIV_OPENSSL_ERROR_CLASS(CreateX509_CRLStackFailed);
KIV_OPENSSL_ERROR_CLASS(WriteX509_CRLStackFailed);
KIV_OPENSSL_ERROR_CLASS(ReadX509_CRLStackFailed);
KIV_OPENSSL_ERROR_CLASS(AddX509_CRLFailed);
KIV_OPENSSL_ERROR_CLASS(RemoveX509_CRLFailed);

class AutoX509_CRLStack : public OpenSSLHolder<AutoX509_CRLStack, STACK_OF(X509_CRL)> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    // Frees every CRL of the stack, then the stack.
    static void DisposeX509_CRLStack(STACK_OF(X509_CRL)* stack) noexcept;
    static void Dispose(STACK_OF(X509_CRL)* stack) noexcept { DisposeX509_CRLStack(stack); }
};

int X509_CRLCount(const STACK_OF(X509_CRL)* stack);
X509_CRL* X509_CRLAt(const STACK_OF(X509_CRL)* stack, int index);

AutoX509_CRLStack CreateX509_CRLStack();
// A copy of every CRL, in order.
AutoX509_CRLStack DuplicateX509_CRLStack(STACK_OF(X509_CRL)* source);
unsigned long X509_CRLStackWrittenSizeBound(STACK_OF(X509_CRL)* stack);
// DataOverflow, writing nothing, when the encoding does not fit the buffer.
void WriteX509_CRLStack(Buffer& buffer, STACK_OF(X509_CRL)* stack);
std::string WriteX509_CRLStackString(STACK_OF(X509_CRL)* stack);
// Appends the CRLs of the encoding at the cursor, in encoded order; the cursor stays.
void ReadX509_CRLStack(ConstBuffer& buffer, STACK_OF(X509_CRL)* stack);
// The stack takes the CRL and the holder is emptied; on failure the holder keeps it.
void AddX509_CRL(AutoX509_CRLStack& stack, AutoX509_CRL& crl);
// Takes the CRL out of the stack and hands it to the caller.
AutoX509_CRL RemoveX509_CRL(AutoX509_CRLStack& stack, X509_CRL* crl);
