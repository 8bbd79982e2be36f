/*
 * Checks how a masthead file's x-kiv-require-fips-cryptography field is read and how it combines
 * with a client setting to choose the FIPS mode. The fixture makes the mastheads in a temporary
 * directory, and the last test supplies the setting through s_setting and Setting. The masthead
 * reader and the setting reader are installed for the whole process, so TearDown removes them to
 * keep one test from deciding the mode in another.
 */
#include "site/MastheadFipsRequirement.h"

#include "crypto/MultipartSigned.h"
#include "crypto/OpenSSLInitialization.h"
#include "site/MastheadItem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace {

class MastheadFipsRequirementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kiv-masthead-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
    }
    void TearDown() override
    {
        // Depth first, because remove deletes a directory only once it is empty.
        nftw(
            m_directory.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
            8, FTW_DEPTH | FTW_PHYS);
        SetMastheadFipsRequirementReader(nullptr);
        SetClientFipsModeSettingReader(nullptr);
    }

    // A masthead-shaped multipart/signed file whose signed part carries the given header lines.
    FileLocation Masthead(const std::string& name, const std::string& headers)
    {
        const std::string path = m_directory + "/" + name;
        // An empty line ends the signed part's header, and the same field then appears as body
        // text with the value 1. A reader that searched the whole part would find it even when no
        // header line is given.
        std::ofstream(path) << "MIME-Version: 1.0\r\n"
                               "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";"
                               " micalg=sha256; boundary=\"==sig==\"\r\n\r\n"
                               "--==sig==\r\n"
                            << headers
                            << "x-kiv-site-name: actionsite\r\n"
                               "\r\n"
                               "x-kiv-require-fips-cryptography: 1\r\n"
                               "--==sig==\r\n"
                               "Content-Type: application/pkcs7-signature\r\n\r\nMIIB\r\n"
                               "--==sig==--\r\n";
        return FileLocation(path.c_str());
    }

    std::string m_directory;
};

TEST_F(MastheadFipsRequirementTest, ReadsTheSignedPartsHeader)
{
    EXPECT_TRUE(ReadMastheadFipsRequirement(Masthead("one", "x-kiv-require-fips-cryptography: 1\r\n")));
    // 7 counts like 1, and neither the capitals nor the spaces around the value matter.
    EXPECT_TRUE(ReadMastheadFipsRequirement(Masthead("seven", "X-KIV-Require-FIPS-Cryptography:  7 \r\n")));
    EXPECT_FALSE(ReadMastheadFipsRequirement(Masthead("zero", "x-kiv-require-fips-cryptography: 0\r\n")));
    EXPECT_FALSE(ReadMastheadFipsRequirement(Masthead("absent", "")))
        << "a header line in the body does not count";
    // Text that is no number is an error and not a "no": reading it as 0 would drop the
    // requirement without notice.
    EXPECT_ANY_THROW(ReadMastheadFipsRequirement(Masthead("bad", "x-kiv-require-fips-cryptography: yes\r\n")));

    const std::string plain = m_directory + "/plain";
    // The field and its value are well formed, but the file is not multipart/signed, so it is
    // refused.
    std::ofstream(plain) << "x-kiv-require-fips-cryptography: 1\r\n\r\nbody\r\n";
    EXPECT_THROW(ReadMastheadFipsRequirement(FileLocation(plain.c_str())), NotASignedMessage);
    EXPECT_ANY_THROW(ReadMastheadFipsRequirement(FileLocation((m_directory + "/missing").c_str())));
}

// A masthead file that cannot be read says which file it is, whoever reads it, and stays the failure it was.
TEST_F(MastheadFipsRequirementTest, AMastheadThatIsNotSignedIsNamedInItsError)
{
    InitializeOpenSSL(false);
    const std::string plain = m_directory + "/actionsite.afxm";
    std::ofstream(plain) << "x-kiv-require-fips-cryptography: 1\r\n\r\nbody\r\n";
    const FileLocation file(plain.c_str());
    const std::string named = "NotASignedMessage (masthead file " + plain + ")";
    try {
        ReadMastheadFipsRequirement(file);
        // Reached only if nothing was thrown. An exception of another type passes the catch and
        // fails the test, so both type and text are checked.
        ADD_FAILURE() << "read";
    } catch (const NotASignedMessage& failure) {
        EXPECT_EQ(std::string(failure.what()), named);
    }
    try {
        // The same file is now loaded as a MastheadItem, and the message has to be the same.
        MastheadItem item;
        item.Load(file, MastheadTypeSet().Add(actionSiteMasthead));
        ADD_FAILURE() << "loaded";
    } catch (const NotASignedMessage& failure) {
        EXPECT_EQ(std::string(failure.what()), named);
    }
}

// Setting takes no arguments, so the loop below hands it the current value through this variable.
// No value and an empty string are kept apart.
NullOr<std::string> s_setting;
NullOr<std::string> Setting()
{
    return s_setting;
}

TEST_F(MastheadFipsRequirementTest, DecidesTheModeWithTheClientSetting)
{
    InstallMastheadFipsRequirementReader();
    SetClientFipsModeSettingReader(&Setting);
    const FileLocation requiring = Masthead("requiring", "x-kiv-require-fips-cryptography: 1\r\n");
    const FileLocation notRequiring = Masthead("plain", "");
    // "Required" and "NONE" decide on their own, even against the masthead: "NONE" with a
    // requiring masthead gives FipsDisabledByClient. No setting, "other" and the empty text leave
    // the choice to the masthead.
    struct Case {
        const char* setting;
        bool mastheadRequires;
        FipsModeConfiguration expected;
    };
    const Case cases[] = {
        {nullptr, true, FipsRequiredByMasthead},  {nullptr, false, FipsNotRequiredByMasthead},
        {"Required", false, FipsRequiredByClient}, {"NONE", true, FipsDisabledByClient},
        {"other", true, FipsRequiredByMasthead},  {"", false, FipsNotRequiredByMasthead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(no setting)");
        // A std::string must not be made from a null pointer, so a missing setting becomes an
        // empty NullOr instead.
        s_setting = c.setting ? NullOr<std::string>(std::string(c.setting)) : NullOr<std::string>();
        EXPECT_EQ(ClientFipsModeConfiguration(c.mastheadRequires ? requiring : notRequiring), c.expected);
    }
    EXPECT_TRUE(MastheadRequiresFIPSCryptography(requiring));
}

} // namespace
