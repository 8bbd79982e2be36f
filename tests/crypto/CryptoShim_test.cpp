// The 1.0.2 calls the crypto library carries itself (those without a plain 3.0 counterpart), reached
// through the loader as the program reaches them.

#include "crypto/CryptoFunctions.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class CryptoShimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory());
        CryptoLoadResult result;
        InitializeCryptoFunctionPointers(&result, false, nullptr);
        ASSERT_EQ(result.code, CryptoLoaded);
    }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }
};

std::string Hex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

OPENSSL_STACK* Integers(std::initializer_list<long> values)
{
    OPENSSL_STACK* stack = KIV_CRYPTO(sk_new_null)();
    for (long value : values) {
        ASN1_INTEGER* integer = KIV_CRYPTO(ASN1_INTEGER_new)();
        KIV_CRYPTO(ASN1_INTEGER_set)(integer, value);
        KIV_CRYPTO(sk_push)(stack, integer);
    }
    return stack;
}

void FreeInteger(void* integer)
{
    KIV_CRYPTO(ASN1_INTEGER_free)(static_cast<ASN1_INTEGER*>(integer));
}

std::string EncodeSet(OPENSSL_STACK* stack, int isSet)
{
    auto* i2d = reinterpret_cast<i2d_of_void*>(KIV_CRYPTO(i2d_ASN1_INTEGER));
    const int size = KIV_CRYPTO(i2d_ASN1_SET)(stack, nullptr, i2d, V_ASN1_SET, V_ASN1_UNIVERSAL, isSet);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    unsigned char* p = bytes.data();
    EXPECT_EQ(KIV_CRYPTO(i2d_ASN1_SET)(stack, &p, i2d, V_ASN1_SET, V_ASN1_UNIVERSAL, isSet), size);
    EXPECT_EQ(p, bytes.data() + size);
    return Hex(bytes.data(), bytes.size());
}

std::vector<long> DecodeSet(const std::vector<unsigned char>& der)
{
    const unsigned char* p = der.data();
    auto* d2i = reinterpret_cast<d2i_of_void*>(KIV_CRYPTO(d2i_ASN1_INTEGER));
    OPENSSL_STACK* stack = KIV_CRYPTO(d2i_ASN1_SET)(nullptr, &p, static_cast<long>(der.size()), d2i, &FreeInteger,
                                                      V_ASN1_SET, V_ASN1_UNIVERSAL);
    std::vector<long> values;
    if (stack == nullptr)
        return values;
    for (int i = 0; i < KIV_CRYPTO(sk_num)(stack); ++i)
        values.push_back(KIV_CRYPTO(ASN1_INTEGER_get)(static_cast<ASN1_INTEGER*>(KIV_CRYPTO(sk_value)(stack, i))));
    KIV_CRYPTO(sk_pop_free)(stack, &FreeInteger);
    return values;
}

TEST_F(CryptoShimTest, SetOfCodecsSortAndRoundTrip)
{
    OPENSSL_STACK* stack = Integers({300, 5});
    EXPECT_EQ(EncodeSet(stack, 1), "31070201050202012c") << "DER orders the elements of a SET OF";
    EXPECT_EQ(EncodeSet(stack, 0), "31070202012c020105");
    KIV_CRYPTO(sk_pop_free)(stack, &FreeInteger);

    EXPECT_EQ(DecodeSet({0x31, 0x07, 0x02, 0x01, 0x05, 0x02, 0x02, 0x01, 0x2c}), (std::vector<long>{5, 300}));
    EXPECT_EQ(DecodeSet({0x31, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00}), (std::vector<long>{7}));
    EXPECT_TRUE(DecodeSet({0x30, 0x03, 0x02, 0x01, 0x05}).empty()) << "a SEQUENCE is not a SET";
    EXPECT_TRUE(DecodeSet({0x31, 0x05, 0x02, 0x01}).empty()) << "truncated";
    EXPECT_TRUE(DecodeSet({0x31, 0x80, 0x02, 0x01, 0x07}).empty()) << "no end-of-contents";
}

TEST_F(CryptoShimTest, SequenceHelpers)
{
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    ASN1_const_CTX context{};
    context.p = der;
    context.max = der + sizeof der;
    long length = sizeof der;
    ASSERT_EQ(KIV_CRYPTO(asn1_GetSequence)(&context, &length), 1);
    EXPECT_EQ(context.slen, 3);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(context.p, der + 2);
    context.p += 3;
    context.slen = 0;
    EXPECT_EQ(KIV_CRYPTO(asn1_const_Finish)(&context), 1);

    const unsigned char integer[] = {0x02, 0x01, 0x05};
    ASN1_const_CTX other{};
    other.p = integer;
    long otherLength = sizeof integer;
    EXPECT_EQ(KIV_CRYPTO(asn1_GetSequence)(&other, &otherLength), 0);
    EXPECT_NE(other.error, 0);
}

TEST_F(CryptoShimTest, PriorityQueueOrdersByPriority)
{
    pqueue queue = KIV_CRYPTO(pqueue_new)();
    unsigned char priorities[3][8] = {{0, 0, 0, 0, 0, 0, 0, 3}, {0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 1, 0}};
    int data[3] = {3, 1, 256};
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(KIV_CRYPTO(pqueue_insert)(queue, KIV_CRYPTO(pitem_new)(priorities[i], &data[i])), nullptr);
    pitem* duplicate = KIV_CRYPTO(pitem_new)(priorities[0], nullptr);
    EXPECT_EQ(KIV_CRYPTO(pqueue_insert)(queue, duplicate), nullptr);
    KIV_CRYPTO(pitem_free)(duplicate);
    EXPECT_EQ(KIV_CRYPTO(pqueue_size)(queue), 3);
    EXPECT_EQ(KIV_CRYPTO(pqueue_find)(queue, priorities[2])->data, &data[2]);

    piterator iterator = KIV_CRYPTO(pqueue_iterator)(queue);
    std::vector<int> order;
    while (pitem* item = KIV_CRYPTO(pqueue_next)(&iterator))
        order.push_back(*static_cast<int*>(item->data));
    EXPECT_EQ(order, (std::vector<int>{1, 3, 256}));

    EXPECT_EQ(KIV_CRYPTO(pqueue_peek)(queue)->data, &data[1]);
    order.clear();
    while (pitem* item = KIV_CRYPTO(pqueue_pop)(queue)) {
        order.push_back(*static_cast<int*>(item->data));
        KIV_CRYPTO(pitem_free)(item);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 3, 256}));
    EXPECT_EQ(KIV_CRYPTO(pqueue_size)(queue), 0);
    KIV_CRYPTO(pqueue_free)(queue);
}

TEST_F(CryptoShimTest, CounterModeMatchesTheEVPCipher)
{
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char iv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                                  0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};
    const std::string plain = "forty bytes of text, split in two calls.";
    ASSERT_EQ(plain.size(), 40u);
    const auto* in = reinterpret_cast<const unsigned char*>(plain.data());

    AES_KEY aes;
    ASSERT_EQ(KIV_CRYPTO(AES_set_encrypt_key)(key, 128, &aes), 0);
    unsigned char counter[16];
    std::memcpy(counter, iv, 16);
    unsigned char stream[16] = {};
    unsigned int used = 0;
    unsigned char legacy[40];
    KIV_CRYPTO(AES_ctr128_encrypt)(in, legacy, 13, &aes, counter, stream, &used);
    KIV_CRYPTO(AES_ctr128_encrypt)(in + 13, legacy + 13, 27, &aes, counter, stream, &used);

    EVP_CIPHER_CTX* context = KIV_CRYPTO(EVP_CIPHER_CTX_new)();
    ASSERT_EQ(KIV_CRYPTO(EVP_EncryptInit_ex)(context, KIV_CRYPTO(EVP_aes_128_ctr)(), nullptr, key, iv), 1);
    EXPECT_EQ(KIV_CRYPTO(EVP_CIPHER_CTX_iv_length)(context), 16);
    EXPECT_EQ(KIV_CRYPTO(EVP_CIPHER_CTX_key_length)(context), 16);
    unsigned char modern[40];
    int written = 0;
    ASSERT_EQ(KIV_CRYPTO(EVP_EncryptUpdate)(context, modern, &written, in, 40), 1);
    EXPECT_EQ(written, 40);
    KIV_CRYPTO(EVP_CIPHER_CTX_free)(context);
    EXPECT_EQ(Hex(legacy, 40), Hex(modern, 40));
}

TEST_F(CryptoShimTest, SmallCalls)
{
    int count = 5;
    EXPECT_EQ(KIV_CRYPTO(CRYPTO_add_lock)(&count, 3, 0, __FILE__, __LINE__), 8);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(KIV_CRYPTO(CRYPTO_num_locks)(), 1);
    EXPECT_EQ(KIV_CRYPTO(CRYPTO_get_locking_callback)(), nullptr);
    EXPECT_EQ(KIV_CRYPTO(FIPS_mode)(), 0);
    EXPECT_EQ(KIV_CRYPTO(FIPS_mode_set)(0), 1);
    EXPECT_EQ(KIV_CRYPTO(RAND_egd)("/no/socket"), -1);
    EXPECT_EQ(KIV_CRYPTO(EVP_MD_type)(KIV_CRYPTO(EVP_dss1)()), NID_sha1);
    EXPECT_EQ(KIV_CRYPTO(EVP_MD_block_size)(KIV_CRYPTO(EVP_sha256)()), 64);
    EXPECT_STREQ(KIV_CRYPTO(SSLeay_version)(OPENSSL_VERSION), KIV_CRYPTO(SSLeay_version)(0));

    char* copy = KIV_CRYPTO(BUF_strndup)("abcdef", 3);
    char buffer[8] = "xy";
    EXPECT_EQ(KIV_CRYPTO(BUF_strlcat)(buffer, copy, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "xyabc");
    KIV_CRYPTO(CRYPTO_free)(copy, __FILE__, __LINE__);

    KIV_CRYPTO(ERR_put_error)(ERR_LIB_ASN1, 0, ASN1_R_TOO_LONG, "file.c", 42);
    const char* file = nullptr;
    int line = 0;
    const unsigned long code = KIV_CRYPTO(ERR_get_error_line)(&file, &line);
    EXPECT_EQ(ERR_GET_REASON(code), ASN1_R_TOO_LONG);
    EXPECT_STREQ(file, "file.c");
    EXPECT_EQ(line, 42);

    OPENSSL_STACK* stack = KIV_CRYPTO(sk_new)(nullptr);
    int a = 1;
    int b = 2;
    KIV_CRYPTO(sk_push)(stack, &a);
    KIV_CRYPTO(sk_unshift)(stack, &b);
    EXPECT_EQ(KIV_CRYPTO(sk_value)(stack, 0), &b);
    EXPECT_EQ(KIV_CRYPTO(sk_delete_ptr)(stack, &b), &b);
    EXPECT_EQ(KIV_CRYPTO(sk_pop)(stack), &a);
    EXPECT_EQ(KIV_CRYPTO(sk_num)(stack), 0);
    KIV_CRYPTO(sk_free)(stack);
}

} // namespace
