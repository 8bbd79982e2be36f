#pragma once
// Owned X.509 attributes and attribute stacks: the signed attributes of PKCS#7 signer infos. Besides the
// generic makers there are the three PKCS#9 attributes every signer carries (content type, signing time,
// message digest) and the DER of an attribute set in the form a signer's signature covers.

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "crypto/ASN1Values.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHashValue.h"
#include "crypto/OpenSSLHolder.h"

#include <openssl/x509.h>

KIV_OPENSSL_ERROR_CLASS(NewX509AttributeFailed);
KIV_OPENSSL_ERROR_CLASS(DuplicateX509AttributeFailed);
KIV_OPENSSL_ERROR_CLASS(CreateX509AttributeStackFailed);
KIV_OPENSSL_ERROR_CLASS(X509_ATTRIBUTE_push_Failed);
KIV_OPENSSL_ERROR_CLASS(X509AttributeStackWrittenSizeBoundFailed);
KIV_OPENSSL_ERROR_CLASS(WriteX509AttributeStackFailed);

class AutoX509Attribute : public OpenSSLHolder<AutoX509Attribute, X509_ATTRIBUTE> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509Attribute(X509_ATTRIBUTE* attribute) noexcept;
    static void Dispose(X509_ATTRIBUTE* attribute) noexcept { DisposeX509Attribute(attribute); }
};

// Owns the stack and every attribute in it.
class AutoX509AttributeStack : public OpenSSLHolder<AutoX509AttributeStack, STACK_OF(X509_ATTRIBUTE)> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeX509AttributeStack(STACK_OF(X509_ATTRIBUTE) * stack) noexcept;
    static void Dispose(STACK_OF(X509_ATTRIBUTE) * stack) noexcept { DisposeX509AttributeStack(stack); }
};

// The number of attributes of a stack (0 for null), and the one at a position below it (borrowed).
int X509AttributeCount(const STACK_OF(X509_ATTRIBUTE) * stack);
X509_ATTRIBUTE* X509AttributeAt(const STACK_OF(X509_ATTRIBUTE) * stack, int position);

AutoX509Attribute NewX509Attribute();
// An attribute of the NID with one value of the ASN.1 type; the attribute owns the value afterwards. When
// this throws, the value stays the caller's.
AutoX509Attribute NewX509Attribute(int nid, int asn1Type, void* value);
// One BOOLEAN value: true is stored as 0xFF, false as 0.
AutoX509Attribute NewBooleanX509Attribute(int nid, bool value);
// One UTCTime (ASN.1 type 23) or OCTET STRING (type 4) value; the time or string passes to the attribute
// only when the attribute is made (otherwise the holder keeps it).
AutoX509Attribute NewX509Attribute(int nid, AutoASN1UTCTime time);
AutoX509Attribute NewX509Attribute(int nid, AutoASN1OctetString string);
// One OCTET STRING holding a copy of the bytes.
AutoX509Attribute NewOctetStringX509Attribute(int nid, ConstData bytes);
AutoX509Attribute DuplicateX509Attribute(X509_ATTRIBUTE* attribute);

// PKCS#9: content type (NID 50, the object of the NID), signing time (NID 52), message digest (NID 51, the
// value's digest bytes).
AutoX509Attribute ContentTypeAttribute(int contentTypeNID);
AutoX509Attribute SigningTimeAttribute(AutoASN1UTCTime time);
AutoX509Attribute MessageDigestAttribute(const OpenSSLHashValue& digest);

AutoX509AttributeStack CreateX509AttributeStack();
// Copies of every attribute, in order.
AutoX509AttributeStack DuplicateX509AttributeStack(STACK_OF(X509_ATTRIBUTE) * stack);
// The stack takes the attribute only when the push succeeds; otherwise the caller's holder keeps it.
void AddAttribute(AutoX509AttributeStack& stack, AutoX509Attribute&& attribute);
// Appends copies of every attribute of the other stack (none for null), in order.
void AddAttributes(AutoX509AttributeStack& stack, STACK_OF(X509_ATTRIBUTE) * other);

// Content type, signing time, message digest, in this order. The time is usually NewASN1UTCTimeNow().
AutoX509AttributeStack MakeSignatureAttributeStack(const OpenSSLHashValue& digest, int contentTypeNID,
                                                   AutoASN1UTCTime signingTime);
// Signing time, message digest (a countersignature carries no content type).
AutoX509AttributeStack MakeCountersignatureAttributeStack(const OpenSSLHashValue& digest,
                                                          AutoASN1UTCTime signingTime);

// The DER length of the set encoded as PKCS#7 signed attributes (SET OF with the universal SET tag: the
// form a signer's signature is computed over); a length of zero or less throws.
unsigned X509AttributeStackWrittenSizeBound(STACK_OF(X509_ATTRIBUTE) * stack);
// Writes that DER at the cursor and advances it. With less free room than the bound it throws
// WriteX509AttributeStackFailed and writes nothing.
void WriteX509AttributeStack(Buffer& buffer, STACK_OF(X509_ATTRIBUTE) * stack);
