/*
 * Exercises the operations on certificate stacks: merging, adding and removing at the ends,
 * lookup, PEM reading and the binary encoding. The fixture loads three development certificates
 * that form a chain: a is the root, b the registrar and c the owner. Results are mostly compared
 * by pointer, which shows that a stack shares certificate objects instead of copying them.
 * X509_cmp takes over where parsing has created new objects.
 */
#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class X509StackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void SetUp() override
    {
        a = DevCertificate("root");
        b = DevCertificate("registrar");
        c = DevCertificate("owner");
    }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }

    // PushX509 gives the stack a reference of its own, so the fixture's certificates stay valid
    // when a returned stack is destroyed.
    static AutoX509Stack StackOf(std::initializer_list<X509*> certificates)
    {
        AutoX509Stack stack = CreateX509Stack();
        for (X509* certificate : certificates)
            PushX509(stack, certificate);
        return stack;
    }
    // The pointers are borrowed and stay valid while some holder keeps the certificates.
    // Items(Merge(first, second)) works on a temporary stack because the fixture still holds a, b
    // and c.
    static std::vector<X509*> Items(STACK_OF(X509)* stack)
    {
        std::vector<X509*> items;
        for (int i = 0; i < X509Count(stack); ++i)
            items.push_back(X509At(stack, i));
        return items;
    }
    static std::string DER(X509* certificate)
    {
        SizedAutoArray<unsigned char> der = WriteX509(certificate);
        return std::string(reinterpret_cast<const char*>(der.begin), der.Count());
    }
    static std::string Encode(STACK_OF(X509)* stack)
    {
        std::string bytes(X509StackWrittenSizeBound(stack), '\0');
        Buffer buffer(reinterpret_cast<unsigned char*>(&bytes[0]), reinterpret_cast<unsigned char*>(&bytes[0]) + bytes.size());
        WriteX509Stack(buffer, stack);
        // The bound has to be exact for these stacks, since unused space would remain as zero
        // bytes in the returned string.
        EXPECT_EQ(buffer.FreeSpace(), 0u);
        return bytes;
    }

    AutoX509 a, b, c;
};

TEST_F(X509StackTest, MergeKeepsDuplicatesAndMergeDistinctDoesNot)
{
    AutoX509Stack first = StackOf({a, b});
    AutoX509Stack second = StackOf({b, c});
    // [a, b] followed by [b, c] gives four entries, with b twice.
    EXPECT_EQ(Items(Merge(first, second)), (std::vector<X509*>{a, b, b, c}));

    AutoX509Stack distinct = MergeDistinct(first, second);
    std::vector<X509*> expected = {a, b, c};
    // MergeDistinct returns its result in X509_cmp order, not input order, so the expected list is
    // sorted with the same function.
    std::sort(expected.begin(), expected.end(), [](X509* x, X509* y) { return KIV_CRYPTO(X509_cmp)(x, y) < 0; });
    EXPECT_EQ(Items(distinct), expected);
    EXPECT_EQ(X509Count(MergeDistinct(first, first)), 2);
    EXPECT_EQ(X509Count(MergeDistinct(nullptr, nullptr)), 0);

    // A copy of b (another object, the same encoding) counts as b; the first stack's object stays.
    AutoX509 bCopy = DuplicateX509(b);
    AutoX509Stack withCopy = StackOf({bCopy});
    AutoX509Stack merged = MergeDistinct(withCopy, first);
    // [bCopy] and [a, b] have three entries between them but two distinct certificates.
    EXPECT_EQ(X509Count(merged), 2);
    const std::vector<X509*> items = Items(merged);
    EXPECT_NE(std::find(items.begin(), items.end(), bCopy.Get()), items.end());
}

TEST_F(X509StackTest, AddingAndRemovingAtBothEnds)
{
    AutoX509Stack stack = CreateX509Stack();
    EXPECT_THROW(PopX509(stack), PopX509Failed);
    EXPECT_THROW(ShiftX509(stack), ShiftX509Failed);
    EXPECT_THROW(GetCertAsStrongRefAt(stack, 0), InvalidIndexForX509Stack);

    PushX509(stack, b);
    // The stack grows as [b], [a, b], [a, b, c].
    UnshiftX509(stack, a);
    PushX509(stack, c);
    EXPECT_EQ(Items(stack), (std::vector<X509*>{a, b, c}));
    // With three entries the valid indexes are 0 to 2, so -1 and 3 are the nearest invalid ones.
    EXPECT_THROW(GetCertAsStrongRefAt(stack, -1), InvalidIndexForX509Stack);
    EXPECT_THROW(GetCertAsStrongRefAt(stack, 3), InvalidIndexForX509Stack);
    AutoX509 middle = GetCertAsStrongRefAt(stack, 1);
    EXPECT_EQ(middle.Get(), b.Get());

    // Pop takes c from the back and shift takes a from the front, which leaves [b]. Both hand over
    // the same object that was put in.
    AutoX509 last = PopX509(stack);
    AutoX509 first = ShiftX509(stack);
    EXPECT_EQ(last.Get(), c.Get());
    EXPECT_EQ(first.Get(), a.Get());
    EXPECT_EQ(Items(stack), std::vector<X509*>{b});

    // The stack held references of its own: dropping every other holder leaves its certificate usable.
    AutoX509 own = DuplicateX509(c);
    // The raw pointer is kept because own is emptied below; from then on the stack's reference
    // keeps the object alive.
    X509* ownPointer = own.Get();
    ReplaceX509(stack, 0, own);
    own.Reset();
    EXPECT_EQ(X509At(stack, 0), ownPointer);
    EXPECT_EQ(MakeString(FirstCommonName(X509At(stack, 0))), "KIV Development Site Owner");
    // The stack has one entry, so index 1 is past the end: replacing does not append.
    EXPECT_THROW(ReplaceX509(stack, 1, a), ReplaceX509Failed);
}

TEST_F(X509StackTest, AddOrReplaceCertificateAddsOnlyNewCertificates)
{
    AutoX509Stack stack = StackOf({a});
    AutoX509 aCopy = DuplicateX509(a);
    // The copy is recognised by its content. The call returns false and the entry remains the
    // object a, not aCopy.
    EXPECT_FALSE(AddOrReplaceCertificate(stack, aCopy));
    EXPECT_EQ(Items(stack), std::vector<X509*>{a});
    EXPECT_TRUE(AddOrReplaceCertificate(stack, b));
    EXPECT_EQ(Items(stack), (std::vector<X509*>{a, b}));
}

TEST_F(X509StackTest, FindingCertificatesAndIssuers)
{
    AutoX509Stack stack = StackOf({a, b, c});
    // A match needs issuer name and serial number together: the next check pairs c's issuer with
    // b's serial and finds nothing. A null stack is reported like an unsuccessful search.
    EXPECT_EQ(FindCertificate(stack, KIV_CRYPTO(X509_get_issuer_name)(c), KIV_CRYPTO(X509_get_serialNumber)(c)), c.Get());
    EXPECT_THROW(FindCertificate(stack, KIV_CRYPTO(X509_get_issuer_name)(c), KIV_CRYPTO(X509_get_serialNumber)(b)),
                 FindCertificateFailed);
    EXPECT_THROW(FindCertificate(nullptr, KIV_CRYPTO(X509_get_issuer_name)(c), KIV_CRYPTO(X509_get_serialNumber)(c)),
                 FindCertificateFailed);

    EXPECT_EQ(FindIssuerCertificate(stack, c), b.Get());
    AutoX509 registrarCopy = DuplicateX509(b);
    AutoX509Stack twoIssuers = StackOf({registrarCopy, b});
    // Both entries could have issued c, and the first in stack order is returned.
    EXPECT_EQ(FindIssuerCertificate(twoIssuers, c), registrarCopy.Get());
    AutoX509 client = DevCertificate("client");
    // Root and client belong to the same hierarchy as c, yet neither issued it directly.
    AutoX509Stack unrelated = StackOf({a, client});
    EXPECT_THROW(FindIssuerCertificate(unrelated, c), FindIssuerCertificateFailed);
    EXPECT_THROW(FindIssuerCertificate(stack, nullptr), FindIssuerCertificateFailed);
}

TEST_F(X509StackTest, PEMReadOneOrMoreX509)
{
    const std::string three = ReadTextFile(DevPKIDirectory() + "/chain.pem");
    AutoBIO bio = NewBIO(ConstData(three.data(), three.size()));
    AutoX509Stack stack = PEMReadOneOrMoreX509(bio);
    ASSERT_EQ(X509Count(stack), 3);
    // The file lists the owner first and the root last, and reading keeps that order.
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(stack, 0), c), 0);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(stack, 2), a), 0);

    // Text after the last certificate ends the reading without an error once a certificate has
    // been found. The input further down has none and throws.
    const std::string oneAndText = ReadTextFile(DevPKIDirectory() + "/root.cert.pem") + "trailing text\n";
    AutoBIO oneBio = NewBIO(ConstData(oneAndText.data(), oneAndText.size()));
    EXPECT_EQ(X509Count(PEMReadOneOrMoreX509(oneBio)), 1);

    AutoBIO none = NewBIO(ConstData("no certificate here\n"));
    EXPECT_THROW(PEMReadOneOrMoreX509(none), PEMReadX509Failed);
}

TEST_F(X509StackTest, EncodedFormIsASortedContextSpecificSet)
{
    AutoX509Stack empty = CreateX509Stack();
    // An empty stack still takes a tag byte and a length byte, whereas a null stack takes no space
    // at all.
    EXPECT_EQ(X509StackWrittenSizeBound(empty), 2u);
    // The explicit length 2 keeps the zero byte, which would otherwise end the literal.
    EXPECT_EQ(Encode(empty), std::string("\xA1\x00", 2));
    EXPECT_EQ(X509StackWrittenSizeBound(nullptr), 0u);

    // Written in the order [later, earlier] of their encodings, read back sorted.
    X509* earlier = DER(a) < DER(b) ? a.Get() : b.Get();
    X509* later = earlier == a.Get() ? b.Get() : a.Get();
    AutoX509Stack stack = StackOf({later, earlier});
    const std::string bytes = Encode(stack);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xA1);
    // The certificate pushed first has its encoding last, so the writer orders elements by their
    // encoded bytes, as DER requires of a SET OF.
    EXPECT_EQ(bytes.substr(bytes.size() - DER(later).size()), DER(later));

    AutoX509Stack read = CreateX509Stack();
    ConstBuffer cursor(ConstData(bytes.data(), bytes.size()));
    ReadX509Stack(cursor, read);
    // A complete read leaves the position at the first byte of the encoding, not past its last.
    EXPECT_EQ(cursor.position, reinterpret_cast<const unsigned char*>(bytes.data()));
    ASSERT_EQ(X509Count(read), 2);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(read, 0), earlier), 0);
    EXPECT_EQ(KIV_CRYPTO(X509_cmp)(X509At(read, 1), later), 0);

    // A universal SET, a wrong tag number, a truncated body and a non-certificate element are refused.
    std::string universal = bytes;
    universal[0] = '\x31';
    std::string otherTag = bytes;
    otherTag[0] = '\xA0';
    // The header still announces the full length, ten bytes more than remain.
    const std::string truncated = bytes.substr(0, bytes.size() - 10);
    const std::string notACertificate("\xA1\x03\x02\x01\x05", 5);
    for (const std::string& bad : {universal, otherTag, truncated, notACertificate}) {
        AutoX509Stack target = CreateX509Stack();
        ConstBuffer badCursor(ConstData(bad.data(), bad.size()));
        EXPECT_THROW(ReadX509Stack(badCursor, target), ReadX509StackFailed);
    }
}

TEST_F(X509StackTest, ReferenceStacksBorrow)
{
    AutoX509ReferenceStack borrowed = CreateX509ReferenceStack();
    // sk_push stores the bare pointer without raising the reference count, which suits a stack
    // that does not own its entries.
    KIV_CRYPTO(sk_push)(reinterpret_cast<OPENSSL_STACK*>(borrowed.Get()), a.Get());
    EXPECT_EQ(X509At(borrowed, 0), a.Get());
    // Reset must free the stack alone. If it released the certificate too, the reference held by a
    // would be gone and the name lookup below would read freed memory.
    borrowed.Reset();
    EXPECT_EQ(MakeString(FirstCommonName(a)), "KIV Development Root");
    AutoX509Stack copy = DuplicateX509Stack(nullptr);
    EXPECT_EQ(X509Count(copy), 0);
}

} // namespace
