#include "crypto/CryptoFunctions.h"
#include "crypto/OpenSSLError.h"
#include "crypto/X509VerifyError.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <string>

KIV_OPENSSL_ERROR_CLASS(NewBIOFailed);
KIV_OPENSSL_ERROR_CLASS(ReadPKCS7Failed);

namespace {

class OpenSSLErrorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory());
        CryptoLoadResult result;
        InitializeCryptoFunctionPointers(&result, false, nullptr);
        ASSERT_EQ(result.code, CryptoLoaded);
        KIV_CRYPTO(ERR_load_crypto_strings)();
    }
    void SetUp() override { KIV_CRYPTO(ERR_clear_error)(); }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }

    static void Queue(int lib, int reason) { KIV_CRYPTO(ERR_put_error)(lib, 0, reason, __FILE__, __LINE__); }
};

TEST_F(OpenSSLErrorTest, EmptyQueueGivesTheClassName)
{
    NewBIOFailed error;
    EXPECT_STREQ(error.what(), "NewBIOFailed");
    EXPECT_EQ(std::string(error.uwhat().begin(), error.uwhat().end()), "NewBIOFailed");
}

TEST_F(OpenSSLErrorTest, JoinsTheQueuedReasonsAndEmptiesTheQueue)
{
    Queue(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
    Queue(ERR_LIB_ASN1, ASN1_R_WRONG_TAG);
    ReadPKCS7Failed error;
    EXPECT_EQ(KIV_CRYPTO(ERR_peek_error)() != 0, true) << "the constructor reads nothing";
    EXPECT_STREQ(error.what(), "too long; wrong tag (ReadPKCS7Failed)");
    EXPECT_EQ(KIV_CRYPTO(ERR_peek_error)(), 0u);

    // The text is fixed: later errors stay queued for the next reader.
    Queue(ERR_LIB_ASN1, ASN1_R_TOO_LONG);
    EXPECT_STREQ(error.what(), "too long; wrong tag (ReadPKCS7Failed)");
    EXPECT_NE(KIV_CRYPTO(ERR_peek_error)(), 0u);
    const UStringRef<UTF8> text = error.uwhat();
    EXPECT_EQ(std::string(text.begin(), text.end()), "too long; wrong tag (ReadPKCS7Failed)");

    // Copies carry the text.
    const ReadPKCS7Failed copy = error;
    EXPECT_STREQ(copy.what(), error.what());
}

TEST_F(OpenSSLErrorTest, CodeWithoutReasonTextIsSpelledOut)
{
    Queue(ERR_LIB_USER, 4000);
    const unsigned long code = KIV_CRYPTO(ERR_peek_error)();
    ASSERT_NE(code, 0u);
    ReadPKCS7Failed error;
    EXPECT_EQ(std::string(error.what()),
              "Error reason string is null, code = " + std::to_string(code) + ".\n (ReadPKCS7Failed)");
    EXPECT_EQ(reasonErrorString(code), "Error reason string is null, code = " + std::to_string(code) + ".\n");
}

TEST(X509VerifyErrorTest, EachCodeHasItsClassAndOthersTheGenericOne)
{
    const auto thrown = [](int code) -> std::pair<std::string, int> {
        try {
            ThrowX509VerifyError(code);
        } catch (const X509VerifyGenericError& error) {
            return {error.what(), error.Code()};
        }
        return {"", 0};
    };
    for (int code : {2, 10, 20, 23, 32, 50}) {
        const auto result = thrown(code);
        EXPECT_EQ(result.first, "X509VerifyError<" + std::to_string(code) + ">");
        EXPECT_EQ(result.second, code);
    }
    for (int code : {0, 1, 33, 49, 51, -1}) {
        const auto result = thrown(code);
        EXPECT_EQ(result.first, "X509VerifyGenericError");
        EXPECT_EQ(result.second, code);
    }
    EXPECT_THROW(ThrowX509VerifyError(23), X509VerifyError<23>);
}

} // namespace
