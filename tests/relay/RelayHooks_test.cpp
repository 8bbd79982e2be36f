// The hook table in process: before installation the start-up check names a hook still at its default, after
// it none; a hook taken away again is named.

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/StartReceiveAndEnd.h"
#include "core/StringReceiver.h"
#include "crypto/OpenSSLInitialization.h"
#include "platform/FileCompression.h"
#include "relay/program/RelayHooks.h"
#include "support/FreshProcess.h"
#include "settings/ProtectedSecrets.h"
#include "trust/STDFileCoders.h"

namespace {

class RelayHooks : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Hook probes read settings and masthead headers: give them an empty root.
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivrelayhooks.XXXXXX";
        ASSERT_NE(mkdtemp(&path[0]), nullptr);
        setenv("KIV_ROOT", path.c_str(), 1);
        setenv("KIV_LIBPATH", KIV_LIBRARY_DIR, 0);  // the build's crypto libraries, when ctest has not named them
        root = path;
        const std::string make = "mkdir -p '" + root + "/var/opt/KIVRelay' && : > '" + root +
                                 "/var/opt/KIVRelay/kivrelay.config'";
        ASSERT_EQ(std::system(make.c_str()), 0);
    }
    static void TearDownTestSuite()
    {
        unsetenv("KIV_ROOT");
        const std::string command = "rm -rf '" + root + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    static std::string root;
};

std::string RelayHooks::root;

TEST_F(RelayHooks, EveryStageEndsWithNoneMissingAndARemovedHookIsNamed)
{
    // The hooks are process-wide and other tests of the program install them: a fresh run sees them unset.
    testpeer::InFreshProcess([] {
        EXPECT_NE(FirstMissingRelayHook(RelayHookStage::BeforeCrypto), "");
        InstallRelayHooks(RelayHookStage::BeforeCrypto);
        EXPECT_EQ(FirstMissingRelayHook(RelayHookStage::BeforeCrypto), "");

        InitializeOpenSSL(false);
        EXPECT_NE(FirstMissingRelayHook(RelayHookStage::AfterCrypto), "");
        InstallRelayHooks(RelayHookStage::AfterCrypto);
        EXPECT_EQ(FirstMissingRelayHook(RelayHookStage::AfterCrypto), "");

        const CompressedFileFormat* format = GetCompressedFileFormat();
        SetCompressedFileFormat(nullptr);
        EXPECT_EQ(FirstMissingRelayHook(RelayHookStage::AfterCrypto), "compressed-file format of the platform layer");
        SetCompressedFileFormat(format);

        ProtectedSecretsHooks* secrets = SetProtectedSecretsHooks(nullptr);
        EXPECT_EQ(FirstMissingRelayHook(RelayHookStage::AfterCrypto), "protected secrets of the settings store");
        SetProtectedSecretsHooks(secrets);
        EXPECT_EQ(FirstMissingRelayHook(RelayHookStage::AfterCrypto), "");

        // The compressed transform of a protected file writes the compressed-file format, which its decoder
        // undoes.
        const std::string plain(5000, 'z');
        std::string compressed, restored;
        StringReceiver compressedOut(compressed), restoredOut(restored);
        STDFileEncoder encoder;
        STDFileDecoder decoder;
        ASSERT_NO_THROW(StartReceiveAndEnd(encoder(compressedOut, STDFileTransform::Compressed()),
                                           ConstData(plain.data(), plain.size())));
        EXPECT_EQ(compressed.compare(0, 7, "##SC001"), 0);
        EXPECT_LT(compressed.size(), plain.size());
        StartReceiveAndEnd(decoder(restoredOut, STDFileTransform::Compressed()),
                           ConstData(compressed.data(), compressed.size()));
        EXPECT_EQ(restored, plain);

        const CompressedFileWriterMaker maker = SetCompressedFileWriterMaker(nullptr);
        EXPECT_EQ(FirstMissingRelayHook(RelayHookStage::AfterCrypto),
                  "compressed-file writer of the protected-secrets transform");
        SetCompressedFileWriterMaker(maker);
        EXPECT_EQ(FirstMissingRelayHook(RelayHookStage::AfterCrypto), "");
    });
}

}  // namespace
