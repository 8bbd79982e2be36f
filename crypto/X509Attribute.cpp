/*
 * Makes PKCS #7 attributes, gathers them in stacks and encodes a stack into a Buffer. A value is
 * released into its attribute, and an attribute into its stack, only after the library call that
 * takes it has succeeded, so that one owner is left to free it whatever fails. The two Make
 * functions put together the stacks for signatures and countersignatures from the single-attribute
 * makers. WriteX509AttributeStack measures the encoding before it writes, so the stack is encoded
 * twice.
 */
#include "crypto/X509Attribute.h"

#include "crypto/CryptoFunctions.h"

#include <cstdint>

namespace {

constexpr int kNIDContentType = NID_pkcs9_contentType;     // 50
constexpr int kNIDMessageDigest = NID_pkcs9_messageDigest; // 51
constexpr int kNIDSigningTime = NID_pkcs9_signingTime;     // 52

// The STACK_OF types are typed views of the one generic stack that the sk_ functions take.
OPENSSL_STACK* AsStack(const STACK_OF(X509_ATTRIBUTE) * stack)
{
    return reinterpret_cast<OPENSSL_STACK*>(const_cast<STACK_OF(X509_ATTRIBUTE)*>(stack));
}

// An attribute of one value held by a typed holder, which gives the value up only once the attribute exists.
template <class Holder>
AutoX509Attribute NewAttributeTaking(int nid, int asn1Type, Holder& value)
{
    if (!value)
        throw NewX509AttributeFailed();
    AutoX509Attribute attribute = NewX509Attribute(nid, asn1Type, value.Get());
    // The attribute owns the value from here on; leaving it in the holder too would free it twice.
    value.Release();
    return attribute;
}

} // namespace

void AutoX509Attribute::DisposeX509Attribute(X509_ATTRIBUTE* attribute) noexcept
{
    if (attribute != nullptr)
        KIV_CRYPTO(X509_ATTRIBUTE_free)(attribute);
}

void AutoX509AttributeStack::DisposeX509AttributeStack(STACK_OF(X509_ATTRIBUTE) * stack) noexcept
{
    if (stack == nullptr)
        return;
    OPENSSL_STACK* generic = AsStack(stack);
    const int count = KIV_CRYPTO(sk_num)(generic);
    // sk_free releases only the stack itself, so the attributes have to go first.
    for (int i = 0; i < count; ++i)
        AutoX509Attribute::DisposeX509Attribute(static_cast<X509_ATTRIBUTE*>(KIV_CRYPTO(sk_value)(generic, i)));
    KIV_CRYPTO(sk_free)(generic);
}

int X509AttributeCount(const STACK_OF(X509_ATTRIBUTE) * stack)
{
    return stack == nullptr ? 0 : KIV_CRYPTO(sk_num)(AsStack(stack));
}

// The stack still owns the attribute returned. The library gives null for a null stack or a
// position out of range.
X509_ATTRIBUTE* X509AttributeAt(const STACK_OF(X509_ATTRIBUTE) * stack, int position)
{
    return static_cast<X509_ATTRIBUTE*>(KIV_CRYPTO(sk_value)(AsStack(stack), position));
}

AutoX509Attribute NewX509Attribute()
{
    AutoX509Attribute attribute(KIV_CRYPTO(X509_ATTRIBUTE_new)());
    if (!attribute)
        throw NewX509AttributeFailed();
    return attribute;
}

// On success the attribute owns an allocated value; on a throw it stays with the caller.
AutoX509Attribute NewX509Attribute(int nid, int asn1Type, void* value)
{
    AutoX509Attribute attribute(KIV_CRYPTO(X509_ATTRIBUTE_create)(nid, asn1Type, value));
    if (!attribute)
        throw NewX509AttributeFailed();
    return attribute;
}

// True travels as 0xFF, the byte DER writes for TRUE, and false as null; neither is allocated, so
// no holder is needed.
AutoX509Attribute NewBooleanX509Attribute(int nid, bool value)
{
    // The library keeps a BOOLEAN in the value's pointer word.
    return NewX509Attribute(nid, V_ASN1_BOOLEAN, value ? reinterpret_cast<void*>(std::uintptr_t{0xFF}) : nullptr);
}

AutoX509Attribute NewX509Attribute(int nid, AutoASN1UTCTime time)
{
    // A time the library wrote as GeneralizedTime (years from 2050) keeps its own type.
    const int type = time && KIV_CRYPTO(ASN1_STRING_type)(time) == V_ASN1_GENERALIZEDTIME ? V_ASN1_GENERALIZEDTIME
                                                                                           : V_ASN1_UTCTIME;
    // A null time gets here as V_ASN1_UTCTIME without the library being asked, and
    // NewAttributeTaking throws for it.
    return NewAttributeTaking(nid, type, time);
}

AutoX509Attribute NewX509Attribute(int nid, AutoASN1OctetString string)
{
    return NewAttributeTaking(nid, V_ASN1_OCTET_STRING, string);
}

AutoX509Attribute NewOctetStringX509Attribute(int nid, ConstData bytes)
{
    return NewX509Attribute(nid, NewASN1OctetString(bytes));
}

AutoX509Attribute DuplicateX509Attribute(X509_ATTRIBUTE* attribute)
{
    AutoX509Attribute copy(attribute != nullptr ? KIV_CRYPTO(X509_ATTRIBUTE_dup)(attribute) : nullptr);
    if (!copy)
        throw DuplicateX509AttributeFailed();
    return copy;
}

AutoX509Attribute ContentTypeAttribute(int contentTypeNID)
{
    // The object belongs to the library's own table and freeing the attribute leaves it there, so
    // it needs no copy.
    ASN1_OBJECT* object = KIV_CRYPTO(OBJ_nid2obj)(contentTypeNID);
    if (object == nullptr)
        throw NewX509AttributeFailed();
    return NewX509Attribute(kNIDContentType, V_ASN1_OBJECT, object);
}

AutoX509Attribute SigningTimeAttribute(AutoASN1UTCTime time)
{
    return NewX509Attribute(kNIDSigningTime, std::move(time));
}

AutoX509Attribute MessageDigestAttribute(const OpenSSLHashValue& digest)
{
    return NewOctetStringX509Attribute(kNIDMessageDigest, digest.Bytes());
}

AutoX509AttributeStack CreateX509AttributeStack()
{
    AutoX509AttributeStack stack(reinterpret_cast<STACK_OF(X509_ATTRIBUTE)*>(KIV_CRYPTO(sk_new_null)()));
    if (!stack)
        throw CreateX509AttributeStackFailed();
    return stack;
}

AutoX509AttributeStack DuplicateX509AttributeStack(STACK_OF(X509_ATTRIBUTE) * stack)
{
    AutoX509AttributeStack copy = CreateX509AttributeStack();
    AddAttributes(copy, stack);
    return copy;
}

void AddAttribute(AutoX509AttributeStack& stack, AutoX509Attribute&& attribute)
{
    // sk_push returns the new count, so a result below 1 is a failure, and the attribute then
    // stays in the caller's holder.
    if (KIV_CRYPTO(sk_push)(AsStack(stack.Get()), attribute.Get()) < 1)
        throw X509_ATTRIBUTE_push_Failed();
    attribute.Release();
}

// Adds copies, so the other stack keeps its own attributes; a null one adds nothing. A failure
// part-way leaves the copies made before it in the stack.
void AddAttributes(AutoX509AttributeStack& stack, STACK_OF(X509_ATTRIBUTE) * other)
{
    const int count = X509AttributeCount(other);
    for (int i = 0; i < count; ++i)
        AddAttribute(stack, DuplicateX509Attribute(X509AttributeAt(other, i)));
}

// The order of the calls does not fix the encoded order: PKCS7_ATTR_SIGN describes a SET OF, which
// DER sorts by the encoded elements.
AutoX509AttributeStack MakeSignatureAttributeStack(const OpenSSLHashValue& digest, int contentTypeNID,
                                                   AutoASN1UTCTime signingTime)
{
    AutoX509AttributeStack stack = CreateX509AttributeStack();
    AddAttribute(stack, ContentTypeAttribute(contentTypeNID));
    AddAttribute(stack, SigningTimeAttribute(std::move(signingTime)));
    AddAttribute(stack, MessageDigestAttribute(digest));
    return stack;
}

// Has no content type attribute, which PKCS #9 rules out for a countersignature.
AutoX509AttributeStack MakeCountersignatureAttributeStack(const OpenSSLHashValue& digest,
                                                          AutoASN1UTCTime signingTime)
{
    AutoX509AttributeStack stack = CreateX509AttributeStack();
    AddAttribute(stack, SigningTimeAttribute(std::move(signingTime)));
    AddAttribute(stack, MessageDigestAttribute(digest));
    return stack;
}

// With a null output ASN1_item_i2d only returns the length. An empty stack still takes 2 bytes
// (tag and zero length), while a null stack throws.
unsigned X509AttributeStackWrittenSizeBound(STACK_OF(X509_ATTRIBUTE) * stack)
{
    const int length = stack == nullptr ? 0
                                        : KIV_CRYPTO(ASN1_item_i2d)(reinterpret_cast<const ASN1_VALUE*>(stack),
                                                                    nullptr, KIV_CRYPTO(PKCS7_ATTR_SIGN_it)());
    if (length <= 0)
        throw X509AttributeStackWrittenSizeBoundFailed();
    return static_cast<unsigned>(length);
}

void WriteX509AttributeStack(Buffer& buffer, STACK_OF(X509_ATTRIBUTE) * stack)
{
    if (buffer.FreeSpace() < X509AttributeStackWrittenSizeBound(stack))
        throw WriteX509AttributeStackFailed();
    // The library moves this copy, so the buffer's own position changes only after a successful
    // write.
    unsigned char* cursor = buffer.position;
    // Writing with this template also rearranges the stack itself into the sorted order.
    const int length = KIV_CRYPTO(ASN1_item_i2d)(reinterpret_cast<const ASN1_VALUE*>(stack), &cursor,
                                                 KIV_CRYPTO(PKCS7_ATTR_SIGN_it)());
    if (length <= 0)
        throw WriteX509AttributeStackFailed();
    buffer.Advance(static_cast<unsigned>(length));
}
