/*
 * Checks that install and storage directories are worked out from the settings file at each call,
 * and what is thrown when they can't be. The fixture writes a relay settings file under a test
 * root, then the tests compare the returned locations as text. Failures come in two kinds kept
 * apart by exception type: a setting that isn't there, and a file that can't be read. For the
 * second kind a guard object uses up the process's descriptors, so files must be written before it
 * is constructed.
 */
#include "settings/InstallDirectories.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "settings/RegistrySimulator.h"

#include "SettingsTestSupport.h"

using namespace settingstest;

namespace {

class InstallDirectoriesTest : public SettingsTest {
protected:
    void Settings(const std::string& storage, const std::string& clientStorage)
    {
        // Replaces the whole relay file, so a second call leaves nothing of the first. The server
        // folder is fixed; no client folder entry is written.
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
    // Derived from the server folder entry rather than having one of its own: /opt/server plus
    // Reference. The key and certificate paths below hang off the client StoragePath in the same
    // way.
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
    // The server's StoragePath entry is present here but holds just a pair of quotes, and is
    // reported like an absent one.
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
    // No entry exists for the key file itself; the throw comes from the client storage path it is
    // built on.
    EXPECT_THROW(ClientKeyLocation(), MissingRegistrySetting);
    try {
        ClientInstallDirectory();
    } catch (const ExceptionPL& e) {
        EXPECT_EQ(Str(e.uwhat()), "Missing configuration setting Software\\Tavrix\\TrennavarClient\\TrennavarClientFolder");
    }
}

namespace {

// Every descriptor this process may open taken, for the object's life (the soft limit lowered to just above
// those in use, then filled).
class NoDescriptorsLeft {
public:
    NoDescriptorsLeft()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        rlimit lowered = saved;
        // The soft limit is one above the highest number allowed. With 5 as the highest open
        // descriptor it becomes 13, so 6 to 12 can still be opened, plus any gaps below. A low
        // limit keeps the filling loop short.
        lowered.rlim_cur = static_cast<rlim_t>(highest + 8);
        setrlimit(RLIMIT_NOFILE, &lowered);
        // Ends at the first failed open, which is the state the tests need.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
    }
    ~NoDescriptorsLeft()
    {
        for (int fd : held) ::close(fd);
        // Only the soft limit was lowered, so raising it back needs no privilege.
        setrlimit(RLIMIT_NOFILE, &saved);
    }
    // A copy would close the same descriptors a second time, by then perhaps reused by others.
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

private:
    rlimit saved{};
    std::vector<int> held;
};

}  // namespace

// A settings file that is there but cannot be opened (no descriptor left) makes no setting of it missing: what
// was read before stays until the file can be read again, and with nothing read before the error names the
// file, not a missing setting.
TEST_F(InstallDirectoriesTest, AFileThatCannotBeOpenedIsNotTakenForMissingSettings)
{
    Settings("/first", "/c");
    // This read is needed: it gives the store the value it must hold on to below.
    EXPECT_EQ(Path(StorageDirectory()), "/first");
    Settings("/second", "/c");
    {
        const NoDescriptorsLeft exhausted;
        EXPECT_EQ(Path(StorageDirectory()), "/first");
    }
    EXPECT_EQ(Path(StorageDirectory()), "/second");

    // Another root: nothing of its file was read yet.
    const std::string other = Root() + "/other";
    ::mkdir(other.c_str(), 0755);
    ::mkdir((other + "/var").c_str(), 0755);
    ::mkdir((other + "/var/opt").c_str(), 0755);
    ::mkdir((other + "/var/opt/KIVRelay").c_str(), 0755);
    WriteFile(other + "/var/opt/KIVRelay/kivrelay.config",
              "[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = /third\n");
    setenv("KIV_ROOT", other.c_str(), 1);
    SetConfigFileToReparse();
    // Looked at once the descriptors are back: the sanitizers' checks of a caught object may need one.
    std::exception_ptr failure;
    {
        const NoDescriptorsLeft exhausted;
        try {
            StorageDirectory();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Must stop the test here, since rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(failure) << "no exception";
    try {
        std::rethrow_exception(failure);
    } catch (const UnreadableSettingsFile& e) {
        const std::string message = Str(e.uwhat());
        // The text ends at the colon after the path, leaving the system's reason unchecked.
        EXPECT_NE(message.find("Cannot read the settings files for Software\\Tavrix\\Trennavar "
                               "Server\\GlobalOptions\\StoragePath: " +
                               other + "/var/opt/KIVRelay/kivrelay.config: "),
                  std::string::npos)
            << message;
    } catch (const MissingRegistrySetting& e) {
        ADD_FAILURE() << "taken for a missing setting: " << Str(e.uwhat());
    }
    // The failed read isn't remembered: the same root answers without another reparse request.
    EXPECT_EQ(Path(StorageDirectory()), "/third");
    // The environment is shared by the whole process, so the fixture's root is put back.
    setenv("KIV_ROOT", Root().c_str(), 1);
    SetConfigFileToReparse();
}
