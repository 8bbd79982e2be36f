/*
 * Builds a certificate request in memory, signs it, writes it as PEM and parses that text back,
 * then checks that subject, key and signature survive the trip. Two smaller cases cover a PEM
 * block of the wrong kind and the transfer of ownership by swap. The fixture clears OpenSSL's
 * error queue after each test, so a refused parse leaves no stale errors for the next one.
 */
#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Name.h"
#include "crypto/X509Request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class X509RequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }
};

TEST_F(X509RequestTest, ASignedRequestReadsBackWithItsSubjectAndKey)
{
    AutoX509_REQ request = CreateX509_REQ();
    SetVersion(request, 0);
    AutoX509_NAME subject = CreateX509_NAME();
    AddEntry(subject, NID_commonName, "computer-42", 0);
    AddEntry(subject, NID_name, "Type:Administrator", 0);
    SetSubjectName(request, subject);
    SetPublicKey(request, SharedTestKey());
    Sign(request, SharedTestKey(), KIV_CRYPTO(EVP_sha256)());

    AutoBIO out = NewBIO(KIV_CRYPTO(BIO_s_mem)());
    ASSERT_EQ(KIV_CRYPTO(PEM_write_bio_X509_REQ)(out, request), 1);
    char* data = nullptr;
    // BIO_CTRL_INFO points data at the BIO's own memory, so the bytes are copied into pem.
    const long size = KIV_CRYPTO(BIO_ctrl)(out, BIO_CTRL_INFO, 0, &data);
    const std::string pem(data, static_cast<std::size_t>(size));

    AutoBIO in = NewBIO(ConstData(pem.data(), pem.size()));
    AutoX509_REQ read = PEMReadX509_REQ(in);
    EXPECT_EQ(KIV_CRYPTO(X509_NAME_cmp)(KIV_CRYPTO(X509_REQ_get_subject_name)(read), subject), 0);
    // This getter returns a new reference, which the EVP_PKEY_free below gives back.
    EVP_PKEY* key = KIV_CRYPTO(X509_REQ_get_pubkey)(read);
    EXPECT_EQ(KIV_CRYPTO(EVP_PKEY_cmp)(key, SharedTestKey()), 1);
    EXPECT_EQ(KIV_CRYPTO(X509_REQ_verify)(read, key), 1);
    // A failed verification may return 0 or -1, so the check accepts anything but 1.
    EXPECT_NE(KIV_CRYPTO(X509_REQ_verify)(read, SecondSharedTestKey()), 1);
    KIV_CRYPTO(EVP_PKEY_free)(key);
}

TEST_F(X509RequestTest, ACertificateIsNotARequest)
{
    const std::string pem = ReadTextFile(DevPKIDirectory() + "/client.cert.pem");
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    EXPECT_THROW(PEMReadX509_REQ(bio), PEMReadX509_REQ_Failed);
}

TEST_F(X509RequestTest, SwapHandsTheRequestOver)
{
    AutoX509_REQ full = CreateX509_REQ();
    X509_REQ* pointer = full.Get();
    AutoX509_REQ empty;
    full.swap(empty);
    EXPECT_FALSE(full);
    EXPECT_EQ(empty.Get(), pointer);
}

} // namespace
