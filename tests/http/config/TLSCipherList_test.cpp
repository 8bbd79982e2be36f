/*
 * Checks the text a cipher list hands out and what OpenSSL makes of it. The list itself just
 * stores text and puts the default back when given an empty one; judgement comes later, when an
 * SSL context is built from its local 8-bit form. The last test follows that path from the list to
 * the ciphers the context offers.
 */
#include "http/config/TLSCipherList.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "ConfigTestSupport.h"
#include "crypto/OpenSSLInitialization.h"
#include "http/server/tls/SSLContext.h"

using namespace configtest;

namespace {

// Written out here and not taken from the class, so a change to the class's constants fails the
// tests.
const std::string cDefault = "HIGH:!ADH:!AECDH:!kDH:!kECDH:!kRSA:!PSK:!SRP:!SHA1";

std::string Local(const AutoUString<Local8Bit>& text) { return std::string(text.Ref().begin(), text.Ref().end()); }

TEST(TLSCipherList, StartsAtTheDefaultAndAnEmptyListRestoresIt)
{
    TLSCipherList list;
    EXPECT_EQ(Str(list.GetCipherList().Ref()), cDefault);
    EXPECT_EQ(Local(list.GetLocalCipherList()), cDefault);
    // The process-wide list must also still be at its default, so a test that changes it has to
    // restore it.
    EXPECT_EQ(Str(TLSCipherList::gTLSCipherList.GetCipherList().Ref()), cDefault);

    list.SetCipherList(U8("ECDHE+AESGCM"));
    EXPECT_EQ(Str(list.GetCipherList().Ref()), "ECDHE+AESGCM");
    EXPECT_EQ(Local(list.GetLocalCipherList()), "ECDHE+AESGCM");
    list.SetCipherList(U8(""));
    EXPECT_EQ(Str(list.GetCipherList().Ref()), cDefault);

    // No syntax check: OpenSSL judges the list when a context is built.
    list.SetCipherList(U8("NOT A CIPHER::!"));
    EXPECT_EQ(Str(list.GetCipherList().Ref()), "NOT A CIPHER::!");
}

TEST(TLSCipherList, Constants)
{
    EXPECT_EQ(Str(TLSCipherList::cDefaultCipherList), cDefault);
    EXPECT_EQ(std::string(TLSCipherList::cDefaultCiphersRef.begin(), TLSCipherList::cDefaultCiphersRef.end()),
              cDefault);
    EXPECT_EQ(std::string(TLSCipherList::cDefaultCiphersCString), cDefault);
    // The default without "!kRSA" and "!SHA1", so it also admits RSA key exchange and SHA-1
    // authentication codes.
    EXPECT_EQ(std::string(TLSCipherList::cBroaderCiphersCString), "HIGH:!ADH:!AECDH:!kDH:!kECDH:!PSK:!SRP");
}

// The ciphers a context built from the list in force offers: none with RSA key exchange, none with a SHA-1
// message authentication code; a list OpenSSL rejects builds no context.
TEST(TLSCipherList, ContextOfTheDefaultListOffersNoRSAKeyExchangeAndNoSHA1)
{
#ifdef KIV_LIBRARY_DIR
    ::setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);
#endif
    // OpenSSL has to be set up before the first context is created.
    InitializeOpenSSL(false);
    TLSCipherList list;
    const std::string local = Local(list.GetLocalCipherList());
    const AutoSSL_CTX context = CreateSSLContext(local.c_str(), false);
    const std::vector<UStringRef<UTF8>> names = GetAllTLSCiphers(context.Get());
    ASSERT_GT(names.size(), 5u);
    const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context.Get());
    // Equal counts are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(static_cast<int>(names.size()), sk_SSL_CIPHER_num(ciphers));
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        EXPECT_EQ(Str(names[i]), SSL_CIPHER_get_name(cipher)) << "in the context's order";
        EXPECT_NE(SSL_CIPHER_get_kx_nid(cipher), NID_kx_rsa) << Str(names[i]);
        // Ciphers with built-in authentication, such as AES-GCM, have no separate digest; OpenSSL
        // reports NID_undef for them and they pass.
        EXPECT_NE(SSL_CIPHER_get_digest_nid(cipher), NID_sha1) << Str(names[i]);
    }
    // A null context gives an empty list of names.
    EXPECT_TRUE(GetAllTLSCiphers(nullptr).empty());

    // The list stores the unknown name without complaint; the exception comes when OpenSSL is
    // given it.
    list.SetCipherList(U8("NO-SUCH-CIPHER"));
    const std::string rejected = Local(list.GetLocalCipherList());
    EXPECT_THROW(CreateSSLContext(rejected.c_str(), false), SetSSLCipherListFailure);
}

}  // namespace
