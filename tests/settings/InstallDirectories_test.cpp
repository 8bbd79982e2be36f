#include "settings/InstallDirectories.h"

#include <gtest/gtest.h>

#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

class InstallDirectoriesTest : public SettingsTest {
protected:
    void Settings(const std::string& storage, const std::string& clientStorage)
    {
        WriteFile(RelayFile(), "[Software\\Tavrix\\Trennavar Server]\nTrennavarServerFolder = /opt/server\n"
                               "[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = " + storage + "\n"
                               "[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = " + clientStorage +
                                   "\n");
    }
};

std::string Path(const FileLocation& location) { return Str(location.PathRef()); }

}  // namespace

TEST_F(InstallDirectoriesTest, DirectoriesAndDerivedLocations)
{
    Settings("/var/opt/KIVRelay", "/var/opt/KIVClient");
    EXPECT_EQ(Path(StorageDirectory()), "/var/opt/KIVRelay");
    EXPECT_EQ(Path(ServerInstallDirectory()), "/opt/server");
    EXPECT_EQ(Path(ServerReferenceDirectory()), "/opt/server/Reference");
    EXPECT_EQ(Path(ClientStorageDirectory()), "/var/opt/KIVClient");
    EXPECT_EQ(Path(ClientKeyLocation()), "/var/opt/KIVClient/KeyStorage/__ClientKey.pvk");
    EXPECT_EQ(Path(ClientCertificateLocation()), "/var/opt/KIVClient/KeyStorage/__ClientCertificate.crt");
    EXPECT_EQ(Path(ClientCACertificateLocation()), "/var/opt/KIVClient/KeyStorage/__ClientCACertificate.crt");
    EXPECT_EQ(Path(ClientCertificateLegacyLocation()), "/var/opt/KIVClient/KeyStorage/__ClientCertLegacy.crt");
    EXPECT_EQ(Path(ClientCACertificateLegacyLocation()), "/var/opt/KIVClient/KeyStorage/__ClientCACertLegacy.crt");
    EXPECT_EQ(Str(GetTavrixKeyPath()), "Software\\Tavrix");

    // Nothing is cached.
    Settings("/elsewhere", "/var/opt/KIVClient");
    EXPECT_EQ(Path(StorageDirectory()), "/elsewhere");
}

TEST_F(InstallDirectoriesTest, MissingOrEmptySettingsThrowWithTheKeyInTheMessage)
{
    Settings("\"\"", "/c");
    try {
        StorageDirectory();
        FAIL() << "no exception";
    } catch (const MissingRegistrySetting& e) {
        EXPECT_EQ(Str(e.uwhat()),
                  "Missing configuration setting Software\\Tavrix\\Trennavar Server\\GlobalOptions\\StoragePath");
    }
    WriteFile(RelayFile(), "");
    EXPECT_THROW(ClientInstallDirectory(), MissingRegistrySetting);
    EXPECT_THROW(ClientKeyLocation(), MissingRegistrySetting);
    try {
        ClientInstallDirectory();
    } catch (const ExceptionPL& e) {
        EXPECT_EQ(Str(e.uwhat()), "Missing configuration setting Software\\Tavrix\\TrennavarClient\\TrennavarClientFolder");
    }
}
