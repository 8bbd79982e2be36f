// Signature failures carried between threads: the copy keeps the class and the text of the thread that met
// the failure, and the copiers of the intended-site failures are registered safely by concurrent first uses.

#include "crypto/IntendedSite.h"
#include "crypto/PKCS7Object.h"

#include "core/CaughtException.h"
#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashReceiver.h"

#include "CryptoTestSupport.h"
#include "PKCS7TestFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace PKCS7Fixtures;

namespace {

// Lets a signature check fail on one thread, copies the caught exception and throws the copy again
// to see what arrives. One test has kThreads threads fail at about the same moment, each with its
// own copy, so that they share only the signer info and the counters. The other fails on the
// test's own thread and throws the copy on a second one. Both call CopyCurrentException inside the
// catch block, while there is still a current exception, and ThrowACopy after it.
constexpr int kThreads = 8;

class PKCS7ExceptionsThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
};

OpenSSLHashValue SomeDigest()
{
    const unsigned char bytes[32] = {9, 8, 7};
    return OpenSSLHashValue(ConstData(bytes, sizeof bytes), kNID_sha256);
}

TEST_F(PKCS7ExceptionsThreads, IntendedSiteFailuresFromEightThreads)
{
    // No intended-site attribute is added to the stack, so a check that requires one must end in
    // IntendedSiteNotPresent.
    AutoPKCS7SignerInfo unnamed = SignAttributeStack(
        MakeSignatureAttributeStack(SomeDigest(), NID_pkcs7_data, NewASN1UTCTimeNow()), LoadCertificate("owner"),
        LoadKey("owner"), EVPDigests::SHA256());
    std::atomic<int> waiting{kThreads};
    std::atomic<int> rightType{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            --waiting;
            // A spinning barrier: the last thread to arrive takes the count from 8 to 0 and
            // releases the others, so that their first uses overlap. It relies on exactly kThreads
            // threads being started; with fewer the loop would not end.
            while (waiting.load() > 0) {
            }
            AutoPtr<CaughtException> caught;
            try {
                const uint8_t site[] = {'x'};
                CheckKIVIntendedSite(unnamed, UStringRef<UTF8>(site, site + 1), true);
            } catch (...) {
                caught = CopyCurrentException();
            }
            try {
                // A missing copy leaves rightType below kThreads, so the test fails by its count.
                if (caught)
                    caught->ThrowACopy();
            } catch (const IntendedSiteNotPresent&) {
                ++rightType;
            } catch (...) {
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(rightType.load(), kThreads);
}

TEST_F(PKCS7ExceptionsThreads, VerifyFailureKeepsItsTextOnAnotherThread)
{
    TemporaryDirectory directory;
    const std::string content = directory.Path() + "/content.txt";
    WriteBytes(content, "signed");
    const std::vector<unsigned char> der = SignFile(content, "owner", "sha256", directory.Path());
    AutoBIO bio = NewBIO(ConstData(der.data(), der.size()));
    AutoPKCS7 object = ReadPKCS7(bio);
    PKCS7_SIGNER_INFO* signerInfo = static_cast<PKCS7_SIGNER_INFO*>(
        KIV_CRYPTO(sk_value)(reinterpret_cast<OPENSSL_STACK*>(GetSigned(object)->signer_info), 0));

    OpenSSLHashReceiver other;
    other(EVPDigests::SHA256());
    other.Start();
    // The object was signed over "signed", so this digest cannot match the one it carries.
    other.Receive(ConstData("not signed", 10));
    other.ReceiveEnd();
    AutoPtr<CaughtException> caught;
    try {
        SignatureVerify(other.Bio(), object, signerInfo, LoadCertificate("owner"));
    } catch (...) {
        caught = CopyCurrentException();
    }
    ASSERT_TRUE(caught);

    // The receiving thread's error queue is empty: class and text must be the failing thread's.
    std::string text;
    bool rightClass = false;
    std::thread receiver([&] {
        try {
            caught->ThrowACopy();
        } catch (const PKCS7SignatureVerifyFailed& copy) {
            rightClass = true;
            text = copy.what();
        } catch (...) {
        }
    });
    // After join the receiver's writes are visible here, which is why rightClass and text need no
    // atomics or lock.
    receiver.join();
    EXPECT_TRUE(rightClass);
    EXPECT_NE(text.find("(PKCS7SignatureVerifyFailed)"), std::string::npos) << text;
    EXPECT_GT(text.size(), std::string("(PKCS7SignatureVerifyFailed)").size()) << "with the library's reason";
}

} // namespace
