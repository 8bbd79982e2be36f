// One test in its own program: the process-wide key must be made here, on a machine without key material.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "SecretsTestSupport.h"
#include "trust/IVHistory.h"
#include "trust/SystemDerivedKey.h"
#include "trust/TextObfuscator.h"

using secretstest::ModeOf;
using secretstest::Ref;
using secretstest::Str;

TEST(FreshMachine, FirstObfuscationMakesTheKeyMaterial)
{
    const std::string common = secretstest::ProcessRoot() + "/var/opt/KIVCommon";
    ASSERT_FALSE(secretstest::Exists(common));

    const std::string secret = "p4ssw\xC3\xB6rd";
    const AutoUString<UTF8> first = textobfuscator::Obfuscate(Ref(secret));
    const AutoUString<UTF8> second = textobfuscator::Obfuscate(Ref(secret));

    EXPECT_EQ(ModeOf(common), 0500u);
    uint32_t salt = 0;
    for (const char* name : {"KIVShared.id", "KIVLib.id", "KIVDeploy.id", "KIVComm.id"}) {
        const std::string path = common + "/" + name;
        EXPECT_EQ(ModeOf(path), 0400u) << name;
        const std::string text = secretstest::ReadFile(path);
        // Seven comment lines of 71 characters, the fifth with the warning, then the id.
        size_t start = 0;
        for (int line = 1; line <= 7; ++line) {
            const size_t end = text.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            const std::string comment = text.substr(start, end - start);
            EXPECT_EQ(comment.size(), 71u) << name << " line " << line;
            EXPECT_EQ(comment.compare(0, 2, "/*"), 0);
            EXPECT_EQ(comment.compare(69, 2, "*/"), 0);
            EXPECT_EQ(comment.find("DO NOT REMOVE") != std::string::npos, line == 5);
            if (line == 1 || line == 7) {
                EXPECT_EQ(comment, "/*" + std::string(67, '*') + "*/");
            }
            start = end + 1;
        }
        EXPECT_EQ(text.compare(start, 5, "ID = "), 0);
        EXPECT_EQ(text.back(), '\n');
        struct stat info;
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        salt = (salt << 8) | static_cast<uint32_t>(info.st_mtime & 0xFF);
    }
    EXPECT_EQ(Str(SystemDerivedKeyEncryptor::The().GetSalt()), std::to_string(salt));
    EXPECT_EQ(ModeOf(common + "/KIVKeyBase.id"), 0400u);
    EXPECT_EQ(secretstest::ReadFile(common + "/KIVKeyBase.id").size(), 64u);

    // The current host name is recorded for the relay.
    EXPECT_EQ(ModeOf(common + "/KIVHostname.id"), 0600u);
    const std::vector<IVHistory> history = GetIVHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(Str(history[0].ivBase), Str(ComputerName()));
    ASSERT_EQ(history[0].components.size(), 1u);
    EXPECT_EQ(Str(history[0].components[0]), "Relay");
    EXPECT_EQ(ModeOf(common + "/.HostIDAccess.write"), 0600u);
    EXPECT_EQ(ModeOf(common + "/.IDAccess.write"), 0600u);

    EXPECT_EQ(Str(first).compare(0, 7, "{aes,1}"), 0);
    EXPECT_NE(Str(first), Str(second));
    EXPECT_EQ(Str(textobfuscator::Unobfuscate(first.Ref())), secret);
    EXPECT_EQ(Str(textobfuscator::Unobfuscate(second.Ref())), secret);
    // An empty secret: 16 bytes of plain text and a block of padding, 44 base64 characters.
    EXPECT_EQ(textobfuscator::Obfuscate(U8("")).SizeInUnits(), 7u + 44u);
}
