/*
 * Writes small masthead files and checks the charset names read from their header fields. The
 * first test reads a file directly; the second goes through GetDeploymentEncodingName, which takes
 * the file from a location passed in or from an environment variable, and otherwise falls back to
 * settings and a default. The installed readers and the variable belong to the whole process, so
 * the fixture clears them when a test ends.
 */
#include "site/DeploymentMastheadLocation.h"
#include "site/MastheadEncodingNames.h"

#include "text/DeploymentEncodings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace {

// Answers with the default it is handed, as if no setting existed.
CopiedUString<UTF8> NoSettings(const UStringRef<UTF8>&, const UStringRef<UTF8>&, const UStringRef<UTF8>&,
                               const UStringRef<UTF8>& defaultValue)
{
    return CopiedUString<UTF8>(defaultValue);
}

class MastheadEncodingNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/kiv-masthead-enc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        ::unsetenv("KIVClientActionMastheadPath");
    }
    void TearDown() override
    {
        // FTW_DEPTH visits files before their directory, which remove can delete only when empty;
        // FTW_PHYS keeps the walk from following symbolic links.
        nftw(
            m_directory.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
            8, FTW_DEPTH | FTW_PHYS);
        ::unsetenv("KIVClientActionMastheadPath");
        SetDeploymentMastheadYWFCharsetReader(nullptr);
        SetClientStringSettingReader(nullptr);
    }

    // A masthead-shaped multipart/signed file whose signed part carries the header lines; its signature is
    // not a real one.
    std::string Masthead(const std::string& name, const std::string& headers)
    {
        const std::string path = m_directory + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete when
        // its path is returned. After the empty line the body holds a line shaped like a charset
        // field, which must not be taken for one.
        std::ofstream(path) << "MIME-Version: 1.0\r\n"
                               "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";"
                               " micalg=sha256; boundary=\"==sig==\"\r\n\r\n"
                               "--==sig==\r\n"
                            << headers
                            << "x-kiv-site-name: actionsite\r\n"
                               "\r\n"
                               "x-kiv-ywf-charset: body-text\r\n"
                               "--==sig==\r\n"
                               "Content-Type: application/pkcs7-signature\r\n\r\nMIIB\r\n"
                               "--==sig==--\r\n";
        return path;
    }

    std::string m_directory;
};

TEST_F(MastheadEncodingNamesTest, ReadsBothHeadersOfTheSignedPart)
{
    std::string report = "old";
    std::string ywf = "old";
    GetEncodingNamesFromMasthead(FileLocation(Masthead("both", "x-kiv-report-charset: UTF-8\r\n"
                                                               "X-KIV-YWF-Charset:  windows-1252 \r\n").c_str()),
                                 report, ywf);
    EXPECT_EQ(report, "UTF-8");
    EXPECT_EQ(ywf, "windows-1252");
    GetEncodingNamesFromMasthead(FileLocation(Masthead("report", "x-kiv-report-charset: Shift_JIS\r\n").c_str()),
                                 report, ywf);
    EXPECT_EQ(report, "Shift_JIS");
    EXPECT_EQ(ywf, "") << "a header line in the body does not count";

    EXPECT_THROW(GetEncodingNamesFromMasthead(
                     FileLocation(Masthead("long", "x-kiv-ywf-charset: " + std::string(300, 'x') + "\r\n").c_str()),
                     report, ywf),
                 MastheadHeaderTooLong);
    EXPECT_ANY_THROW(GetEncodingNamesFromMasthead(FileLocation((m_directory + "/missing").c_str()), report, ywf));
    // The two failed calls left the old result in place. The "long" masthead has no report field,
    // so storing results before the failure would have emptied this one.
    EXPECT_EQ(report, "Shift_JIS");
}

TEST_F(MastheadEncodingNamesTest, StartUpTakesTheUnverifiedHeaderFirst)
{
    InstallDeploymentMastheadYWFCharsetReader();
    SetClientStringSettingReader(&NoSettings);
    // No location in the environment: the settings, then ICU's default, decide.
    EXPECT_THROW(GetDeploymentMastheadLocation(), UnknownMastheadLocation);
    EXPECT_EQ(GetDeploymentEncodingName(), "UTF-8");

    const std::string path = Masthead("deployment", "x-kiv-ywf-charset: windows-1252\r\n");
    ::setenv("KIVClientActionMastheadPath", path.c_str(), 1);
    // The variable is looked up at the call: the same function gave UTF-8 before it was set.
    EXPECT_EQ(GetDeploymentEncodingName(), "windows-1252");
    const FileLocation other(Masthead("other", "x-kiv-ywf-charset: Shift_JIS\r\n").c_str());
    // A location passed in goes before the one in the environment, which is still set here.
    EXPECT_EQ(GetDeploymentEncodingName(&other), "Shift_JIS");
}

}  // namespace
