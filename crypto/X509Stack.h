#pragma once
// Stacks of certificates: AutoX509Stack owns one reference to each certificate in it, AutoX509ReferenceStack
// borrows its certificates from another owner. Adding never takes over the caller's reference. The encoded
// form of a stack is DER of an implicit [1] SET OF Certificate (first byte 0xA1), its elements sorted as DER
// SET OF requires; an empty stack is 0xA1 0x00.

#include "core/Buffer.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"
#include "crypto/X509Certificate.h"

#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(CreateX509StackFailed);
KIV_OPENSSL_ERROR_CLASS(PushX509Failed);
KIV_OPENSSL_ERROR_CLASS(UnshiftX509Failed);
KIV_OPENSSL_ERROR_CLASS(PopX509Failed);
KIV_OPENSSL_ERROR_CLASS(ShiftX509Failed);
KIV_OPENSSL_ERROR_CLASS(ReplaceX509Failed);
KIV_OPENSSL_ERROR_CLASS(FindCertificateFailed);
KIV_OPENSSL_ERROR_CLASS(FindIssuerCertificateFailed);
KIV_OPENSSL_ERROR_CLASS(InvalidIndexForX509Stack);
KIV_OPENSSL_ERROR_CLASS(ReadX509StackFailed);
KIV_OPENSSL_ERROR_CLASS(CreateX509ReferenceStackFailed);

class AutoX509Stack : public OpenSSLHolder<AutoX509Stack, STACK_OF(X509)> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    // Drops the stack's reference to every certificate, then frees the stack.
    static void DisposeX509Stack(STACK_OF(X509)* stack) noexcept;
    static void Dispose(STACK_OF(X509)* stack) noexcept { DisposeX509Stack(stack); }
};

class AutoX509ReferenceStack : public OpenSSLHolder<AutoX509ReferenceStack, STACK_OF(X509)> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    // Frees the stack only.
    static void DisposeX509ReferenceStack(STACK_OF(X509)* stack) noexcept;
    static void Dispose(STACK_OF(X509)* stack) noexcept { DisposeX509ReferenceStack(stack); }
};

// The number of certificates (0 for null) and the one at an index (borrowed; null outside the stack).
int X509Count(const STACK_OF(X509)* stack);
X509* X509At(const STACK_OF(X509)* stack, int index);

AutoX509Stack CreateX509Stack();
AutoX509Stack DuplicateX509Stack(STACK_OF(X509)* source);
void PushX509(AutoX509Stack& stack, X509* certificate);
// Every non-null certificate of the source, in order; stops at the first failure.
void PushX509(AutoX509Stack& stack, STACK_OF(X509)* source);
void UnshiftX509(AutoX509Stack& stack, X509* certificate);
AutoX509 PopX509(AutoX509Stack& stack);
AutoX509 ShiftX509(AutoX509Stack& stack);
// A copy of the first followed by every certificate of the second, duplicates kept.
AutoX509Stack Merge(STACK_OF(X509)* first, STACK_OF(X509)* second);
// Each distinct certificate (by X509_cmp) of both once, in X509_cmp order; the first stack's copy wins.
AutoX509Stack MergeDistinct(STACK_OF(X509)* first, STACK_OF(X509)* second);
void ReplaceX509(AutoX509Stack& stack, int index, X509* certificate);
X509* FindCertificate(STACK_OF(X509)* stack, X509_NAME* issuer, ASN1_INTEGER* serial);
// The first certificate of the stack that issued the certificate.
X509* FindIssuerCertificate(STACK_OF(X509)* stack, X509* certificate);
// Adds the certificate unless an equal one (X509_cmp) is there; true when added.
bool AddOrReplaceCertificate(AutoX509Stack& stack, X509* certificate);
// Every PEM certificate of the stream, in order, at least one.
AutoX509Stack PEMReadOneOrMoreX509(BIO* bio);
AutoX509 GetCertAsStrongRefAt(STACK_OF(X509)* stack, int index);

unsigned long X509StackWrittenSizeBound(STACK_OF(X509)* stack);
// The buffer must have X509StackWrittenSizeBound bytes of room: less is a programming error that stops the
// process before anything is written.
void WriteX509Stack(Buffer& buffer, STACK_OF(X509)* stack);
// Appends the certificates of the encoding at the cursor to the stack, in encoded order; the cursor stays.
void ReadX509Stack(ConstBuffer& buffer, STACK_OF(X509)* stack);

AutoX509ReferenceStack CreateX509ReferenceStack();
