#include "settings/RegistrySimulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "SettingsTestSupport.h"
#include "platform/FileChangeWatch.h"
#include "settings/ConfigurationNumber.h"

using namespace settingstest;

namespace {

const std::string kPath = "Software\\Tavrix\\Test\\Options";
const std::string kSection = "Software\\Tavrix\\Test\\Options";

std::string Read(const std::string& path, const std::string& entry, bool* fromClient = nullptr)
{
    AutoUString<UTF8> value;
    if (!GetRegString(0, Ref(path), Ref(entry), value, fromClient)) return "<none>";
    return Str(value);
}

bool Write(const std::string& path, const std::string& entry, const std::string& value)
{
    return SetRegString(0, Ref(path), Ref(entry), Ref(value));
}

std::string Section(const std::string& header, const std::string& lines) { return "\n[" + header + "]\n" + lines; }

const std::vector<std::string> kOnlyTheRelayFile = {"kivrelay.config"};

// Lowers the soft file-size limit for its lifetime, with SIGXFSZ ignored so that writes fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
    sighandler_t previousHandler;
};

class RegistrySimulatorTest : public SettingsTest {
protected:
    std::string RelayDirectory() const { return Root() + "/var/opt/KIVRelay"; }
};

}  // namespace

TEST_F(RegistrySimulatorTest, ClientFileHidesRelayFileAndWritesGoOnlyToTheRelayFile)
{
    WriteFile(ClientFile(), Section(kSection, "Port = 1111\n"));
    WriteFile(RelayFile(), Section(kSection, "Port = 2222\nOther = relay\n"));
    bool fromClient = false;
    EXPECT_EQ(Read(kPath, "Port", &fromClient), "1111");
    EXPECT_TRUE(fromClient);
    EXPECT_EQ(Read(kPath, "Other", &fromClient), "relay");
    EXPECT_FALSE(fromClient);

    const std::string clientBefore = ReadFile(ClientFile());
    ASSERT_TRUE(Write(kPath, "Port", "3333"));
    EXPECT_EQ(Read(kPath, "Port"), "1111");
    EXPECT_EQ(ReadFile(ClientFile()), clientBefore);
    EXPECT_NE(RelayText().find("Port                           = 3333\n"), std::string::npos);

    std::remove(ClientFile().c_str());
    EXPECT_EQ(Read(kPath, "Port"), "3333");
}

TEST_F(RegistrySimulatorTest, KeysAreEncodedSectionsAndEntriesKeepTheirCase)
{
    ASSERT_TRUE(Write("Software\\Tavrix\\A.B c_d-e[f]", "Name", "v"));
    EXPECT_EQ(RelayText(), "\n[Software\\Tavrix\\A%2eB c_d-e[f]]\nName                           = v\n\n");
    EXPECT_EQ(Read("software\\tavrix\\a.b C_D-E[F]", "NAME"), "v");

    // The client-setting form of a typed accessor.
    ConfigurationNumber port(cConfigurationClient, U8("KIVRelay"), U8("HTTPServer"), U8("PortNumber"), 52311);
    port.Set(8080);
    EXPECT_NE(RelayText().find("\n[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_HTTPServer_"
                               "PortNumber]\nvalue                          = 8080\n"),
              std::string::npos);
}

TEST_F(RegistrySimulatorTest, RelayFileIsCreatedFromItsDefaultCopy)
{
    ASSERT_EQ(std::remove(RelayFile().c_str()), 0);
    WriteFile(RelayFile() + ".default", Section(kSection, "Seed = from default\n"));
    ::chmod((RelayFile() + ".default").c_str(), 0644);
    EXPECT_EQ(Read(kPath, "Seed"), "from default");
    ASSERT_TRUE(Exists(RelayFile()));
    EXPECT_EQ(ModeOf(RelayFile()), 0640u);
    EXPECT_EQ(ReadFile(RelayFile()), ReadFile(RelayFile() + ".default"));
}

TEST_F(RegistrySimulatorTest, WithoutRelayFileOrDefaultReadsSkipItAndWritesFail)
{
    ASSERT_EQ(std::remove(RelayFile().c_str()), 0);
    WriteFile(ClientFile(), Section(kSection, "Port = 1\n"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(kPath, "Port"), "1");
    EXPECT_FALSE(Write(kPath, "Port", "2"));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("No default config file found: " + RelayFile() + ".default"), std::string::npos);
    EXPECT_NE(errors.find("Could not find config file '" + RelayFile() + "'"), std::string::npos);
    EXPECT_FALSE(Exists(RelayFile()));

    // The relay's file appearing is a change like any other.
    WriteFile(RelayFile(), "");
    EXPECT_TRUE(Write(kPath, "Port", "2"));
}

TEST_F(RegistrySimulatorTest, WritesReplaceTheFileAndKeepItsMode)
{
    ::chmod(RelayFile().c_str(), 0600);
    const ino_t before = InodeOf(RelayFile());
    ASSERT_TRUE(Write(kPath, "A", "1"));
    EXPECT_NE(InodeOf(RelayFile()), before);
    EXPECT_EQ(ModeOf(RelayFile()), 0600u);
    EXPECT_EQ(DirectoryEntries(RelayDirectory()), kOnlyTheRelayFile);

    // A write that cannot complete leaves the old file whole, no temporary file, and the store as the disk is.
    const std::string whole = RelayText();
    {
        FileSizeLimit noGrowth(0);  // every write of a byte fails, for root as well
        EXPECT_FALSE(Write(kPath, "A", "2"));
        EXPECT_FALSE(DeleteRegString(0, Ref(kPath), U8("A")));
    }
    EXPECT_EQ(RelayText(), whole);
    EXPECT_EQ(DirectoryEntries(RelayDirectory()), kOnlyTheRelayFile);
    EXPECT_EQ(Read(kPath, "A"), "1");
    EXPECT_TRUE(Write(kPath, "A", "2"));
    EXPECT_EQ(Read(kPath, "A"), "2");
}

TEST_F(RegistrySimulatorTest, ChangesOnDiskAreSeenByTheNextRead)
{
    WriteFile(RelayFile(), Section(kSection, "K = one\n"));
    EXPECT_EQ(Read(kPath, "K"), "one");
    // Same size, same second: the new inode and nanosecond time give it away.
    WriteFile(RelayFile(), Section(kSection, "K = two\n"));
    EXPECT_EQ(Read(kPath, "K"), "two");
    WriteFile(ClientFile(), Section(kSection, "K = client\n"));
    EXPECT_EQ(Read(kPath, "K"), "client");
    std::remove(ClientFile().c_str());
    EXPECT_EQ(Read(kPath, "K"), "two");
    EXPECT_FALSE(AnyConfigIsNewer());
    EXPECT_GT(GetLastConfigParsedTime().Microseconds(), 0);
}

TEST_F(RegistrySimulatorTest, DatedEntriesComeFromTheBestRankedFileHoldingEither)
{
    const std::string setting = "Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_A_B_C";
    WriteFile(ClientFile(), Section(setting, "value = fromclient\n"));
    WriteFile(RelayFile(), Section(setting, "value = fromrelay\neffective date = Mon, 21 Dec 2026 10:00:00 +0000\n"));
    bool fromClient = false;
    EXPECT_EQ(Read(setting, "value", &fromClient), "fromclient");
    EXPECT_TRUE(fromClient);
    EXPECT_EQ(Read(setting, "effective date"), "<none>");

    WriteFile(ClientFile(), "");
    EXPECT_EQ(Read(setting, "VALUE", &fromClient), "fromrelay");
    EXPECT_FALSE(fromClient);
    EXPECT_EQ(Read(setting, "effective date"), "Mon, 21 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(Read(setting, "missing"), "<none>");
    EXPECT_EQ(Read("Software\\Nothing", "value"), "<none>");
}

TEST_F(RegistrySimulatorTest, NumbersEmptyValuesAndDeletions)
{
    uint32_t u32 = 7;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    ASSERT_TRUE(SetRegUint32(0, Ref(kPath), U8("u"), 4294967295u));
    ASSERT_TRUE(SetRegInt64(0, Ref(kPath), U8("i"), -42));
    ASSERT_TRUE(SetRegUint64(0, Ref(kPath), U8("big"), 18446744073709551615ull));
    ASSERT_TRUE(Write(kPath, "junk", "12a"));
    ASSERT_TRUE(Write(kPath, "empty", ""));
    EXPECT_TRUE(GetRegUint32(0, Ref(kPath), U8("u"), u32));
    EXPECT_EQ(u32, 4294967295u);
    EXPECT_TRUE(GetRegInt64(0, Ref(kPath), U8("i"), i64));
    EXPECT_EQ(i64, -42);
    EXPECT_FALSE(GetRegUint32(0, Ref(kPath), U8("i"), u32));
    EXPECT_FALSE(GetRegUint32(0, Ref(kPath), U8("big"), u32));
    EXPECT_TRUE(GetRegUint64(0, Ref(kPath), U8("big"), u64));
    EXPECT_FALSE(GetRegInt64(0, Ref(kPath), U8("big"), i64));
    EXPECT_FALSE(GetRegUint32(0, Ref(kPath), U8("junk"), u32));
    EXPECT_EQ(Read(kPath, "empty"), "");

    ASSERT_TRUE(DeleteRegString(0, Ref(kPath), U8("empty")));
    EXPECT_EQ(Read(kPath, "empty"), "<none>");
    EXPECT_EQ(RelayText().find("empty"), std::string::npos);

    EXPECT_TRUE(RegKeyExists(0, Ref(kPath)));
    ASSERT_TRUE(DeleteRegSection(0, Ref(kPath)));
    EXPECT_EQ(RelayText(), "\n");
    EXPECT_EQ(Read(kPath, "u"), "<none>");
}

TEST_F(RegistrySimulatorTest, EntryNamesThatWouldInjectLinesAreRefused)
{
    for (const std::string name : {"a\nb", "a\rb", "a=b", "[x", "; x", "# x", " lead", "trail ", ""}) {
        EXPECT_FALSE(Write(kPath, name, "v")) << name;
    }
    EXPECT_FALSE(Write(kPath, "k", std::string(1100, '%')));
    EXPECT_EQ(RelayText(), "");
    // A hostile key path is encoded, never injected.
    ASSERT_TRUE(Write("Software\\x]\n[Evil", "k", "v\n[Evil]\nk = w"));
    EXPECT_EQ(Read("Software\\x]\n[Evil", "k"), "v\n[Evil]\nk = w");
    EXPECT_EQ(Read("Evil", "k"), "<none>");
    // And a good write after refusals still works.
    EXPECT_TRUE(Write(kPath, "fine", "1"));
}

TEST_F(RegistrySimulatorTest, BulkDeletionWritesOnceAndExistenceTests)
{
    WriteFile(ClientFile(), Section(kSection, "c = 1\n"));
    ASSERT_TRUE(Write(kPath, "a", "1"));
    ASSERT_TRUE(Write(kPath, "b", "2"));
    ASSERT_TRUE(Write(kPath, "keep", "3"));
    EXPECT_TRUE(RegKeyClientExists(Ref(kPath), U8("c")));
    EXPECT_FALSE(RegKeyClientExists(Ref(kPath), U8("a")));
    AutoUString<UTF8> value;
    EXPECT_TRUE(RegKeyForComponentExists(Ref(kPath), U8("a"), value));
    EXPECT_EQ(Str(value), "1");
    EXPECT_FALSE(RegKeyForComponentExists(Ref(kPath), U8("c"), value));
    EXPECT_EQ(Str(value), "");
    {
        RegStringBulkDeleter bulk;
        EXPECT_TRUE(bulk.DeleteRegStringBulk(0, Ref(kPath), U8("a")));
        EXPECT_TRUE(bulk.DeleteRegStringBulk(0, Ref(kPath), U8("b")));
        EXPECT_NE(RelayText().find("a  "), std::string::npos);
    }
    EXPECT_EQ(RelayText(), Section(kSection, "keep                           = 3\n") + "\n");
}

TEST_F(RegistrySimulatorTest, SectionNamesOfAllFilesAreWalkedOnceEach)
{
    WriteFile(ClientFile(), "[C%2e1]\na = 1\n[C2]\nb = 2\n");
    WriteFile(RelayFile(), "[R1]\nc = 3\n[R2]\nd = 4\n");
    std::vector<std::string> names;
    int32_t handle = -1;
    AutoUString<UTF8> name;
    while (GetRegNextSectionName(handle, name)) names.push_back(Str(name));
    EXPECT_EQ(names, (std::vector<std::string>{"C.1", "C2", "R1", "R2"}));
}

TEST_F(RegistrySimulatorTest, AWriterThatFailsPartWayLeavesTheOldFileWhole)
{
    ASSERT_TRUE(Write(kPath, "A", "1"));
    const std::string whole = RelayText();
    dictionary* d = dictionary_new(0);
    dictionary_set(d, "S", nullptr);
    dictionary_set(d, "S:first", "written before the failure");
    dictionary_set(d, "S:second", std::string(2000, '\x01').c_str());  // 6,000 bytes encoded
    EXPECT_FALSE(dump_config_file(d, RelayFile()));
    EXPECT_FALSE(dump_config_file(nullptr, RelayFile()));
    EXPECT_FALSE(dump_config_file(d, ""));
    iniparser_freedict(d);
    EXPECT_EQ(RelayText(), whole);
    EXPECT_EQ(DirectoryEntries(RelayDirectory()), kOnlyTheRelayFile);
    EXPECT_EQ(Read(kPath, "A"), "1");
}

// A read scope examines the files once: what the store itself writes (on any thread) is seen at once inside it,
// a change made on disk meanwhile by the next scope and by every read outside one.
TEST_F(RegistrySimulatorTest, ReadScopesSeeStoreWritesAtOnceAndDiskChangesFromTheNextScope)
{
    WriteFile(ClientFile(), Section(kSection, "C = client\n"));
    WriteFile(RelayFile(), Section(kSection, "K = one\nab = 1\n"));
    {
        const SettingsReadScope scope;
        bool fromClient = false;
        EXPECT_EQ(Read(kPath, "K"), "one");
        EXPECT_EQ(Read(kPath, "C", &fromClient), "client");
        EXPECT_TRUE(fromClient);
        EXPECT_EQ(Read(kPath, "K", &fromClient), "one");
        EXPECT_FALSE(fromClient);
        // Remembered answers are told apart by where the path ends, and absence is remembered too.
        EXPECT_EQ(Read(kPath + "\\a", "b"), "<none>");
        EXPECT_EQ(Read(kPath, "ab"), "1");
        EXPECT_EQ(Read(kPath, "missing"), "<none>");

        ASSERT_TRUE(Write(kPath, "K", "two"));
        EXPECT_EQ(Read(kPath, "K"), "two");
        std::thread([] { EXPECT_TRUE(Write(kPath, "K", "three")); }).join();
        EXPECT_EQ(Read(kPath, "K"), "three");
        ASSERT_TRUE(DeleteRegString(0, Ref(kPath), U8("ab")));
        EXPECT_EQ(Read(kPath, "ab"), "<none>");
        {
            const SettingsReadScope inner;
            EXPECT_EQ(Read(kPath, "K"), "three");
        }
        ASSERT_TRUE(Write(kPath, "missing", "now"));
        EXPECT_EQ(Read(kPath, "missing"), "now");

        WriteFile(RelayFile(), Section(kSection, "K = disk\n"));
    }
    EXPECT_EQ(Read(kPath, "K"), "disk");
    WriteFile(RelayFile(), Section(kSection, "K = disk again\n"));
    {
        const SettingsReadScope scope;
        EXPECT_EQ(Read(kPath, "K"), "disk again");
        EXPECT_EQ(Read(kPath, "missing"), "<none>");
    }
    std::remove(ClientFile().c_str());
    {
        const SettingsReadScope scope;
        EXPECT_EQ(Read(kPath, "C"), "<none>");
    }
}

// A scope held for a long piece of work (an upload, a connection handed on) sees a disk change within a second or
// so, and not only once it ends: its trust in the examination runs out.
TEST_F(RegistrySimulatorTest, ALongReadScopeSeesADiskChangeOnceItsTrustRunsOut)
{
    WriteFile(RelayFile(), Section(kSection, "K = one\n"));
    const SettingsReadScope scope;
    ASSERT_EQ(Read(kPath, "K"), "one");
    WriteFile(RelayFile(), Section(kSection, "K = later\n"));
    const auto started = std::chrono::steady_clock::now();
    std::string seen = Read(kPath, "K");
    while (seen != "later" && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = Read(kPath, "K");
    }
    EXPECT_EQ(seen, "later");
}

// Scope after scope with the files unchanged, the examination makes no status call: the files' change watch stands
// for them. A change on disk costs a call on the changed file alone, and is read by the next scope.
TEST_F(RegistrySimulatorTest, ScopesExamineOnlyTheFilesAChangeWasSeenIn)
{
    WriteFile(ClientFile(), Section(kSection, "C = client\n"));
    WriteFile(RelayFile(), Section(kSection, "K = one\n"));
    const auto scopeReads = [](const std::string& entry) {
        const SettingsReadScope scope;
        return Read(kPath, entry);
    };
    ASSERT_EQ(scopeReads("K"), "one");
    uint64_t calls = SettingsFileStatusCallsOnThisThread();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(scopeReads("K"), "one");
        ASSERT_EQ(scopeReads("C"), "client");
    }
    EXPECT_EQ(SettingsFileStatusCallsOnThisThread() - calls, 0u);

    WriteFile(RelayFile(), Section(kSection, "K = two\n"));
    EXPECT_EQ(scopeReads("K"), "two");
    EXPECT_EQ(SettingsFileStatusCallsOnThisThread() - calls, 1u);
    EXPECT_EQ(scopeReads("K"), "two");
    EXPECT_EQ(SettingsFileStatusCallsOnThisThread() - calls, 1u);

    // A write through the store replaces the file too: one more call, and its value read.
    ASSERT_TRUE(Write(kPath, "K", "three"));
    calls = SettingsFileStatusCallsOnThisThread();
    EXPECT_EQ(scopeReads("K"), "three");
    EXPECT_EQ(SettingsFileStatusCallsOnThisThread() - calls, 1u);

    // Touched to the same content in the same second: looked at, nothing parsed again wrongly.
    ASSERT_EQ(::utimensat(AT_FDCWD, ClientFile().c_str(), nullptr, 0), 0);
    calls = SettingsFileStatusCallsOnThisThread();
    EXPECT_EQ(scopeReads("C"), "client");
    EXPECT_EQ(SettingsFileStatusCallsOnThisThread() - calls, 1u);
    std::remove(ClientFile().c_str());
    EXPECT_EQ(scopeReads("C"), "<none>");
    EXPECT_EQ(SettingsFileStatusCallsOnThisThread() - calls, 2u);
}

namespace {

// Writes the file where it is (same inode), through whichever path names it.
bool WriteInPlace(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool wrote = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && wrote;
}

// The entry as request scopes read it, asked scope after scope until it reads `want` or ten seconds pass (the
// bound is one second): what was read last.
std::string ReadInScopesUntil(const std::string& entry, const std::string& want)
{
    std::string seen;
    for (int i = 0; i < 500; ++i) {
        {
            const SettingsReadScope request;
            seen = Read(kPath, entry);
        }
        if (seen == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
}

}  // namespace

// A change made through a path no notification of ours covers (a hard link in another directory) is read within a
// second: by the watch's once-a-second status, not by luck (the count of changes found so moves); a directory on
// the way replaced is read by the next request.
TEST_F(RegistrySimulatorTest, AChangeThroughAHardLinkOrAReplacedParentIsReadWithinASecond)
{
    WriteFile(RelayFile(), Section(kSection, "K = one\n"));
    ASSERT_EQ(::mkdir((Root() + "/elsewhere").c_str(), 0755), 0);
    const std::string link = Root() + "/elsewhere/hard.config";
    ASSERT_EQ(::link(RelayFile().c_str(), link.c_str()), 0);
    ASSERT_EQ(ReadInScopesUntil("K", "one"), "one");
    ASSERT_NE(FileChangeWatch::Mark(RelayFile()), 0u) << "the temporary directory is a local one";

    const FileChangeWatch::Counts before = FileChangeWatch::CountsNow();
    // Of another size: the store's stamp tells apart writes within one tick of the file clock by size alone.
    ASSERT_TRUE(WriteInPlace(link, Section(kSection, "K = second\n")));
    EXPECT_EQ(ReadInScopesUntil("K", "second"), "second");
    EXPECT_GE(FileChangeWatch::CountsNow().foundByStatus - before.foundByStatus, 1u)
        << "seen without the status of the once-a-second bound";

    ASSERT_EQ(::rename(RelayDirectory().c_str(), (RelayDirectory() + ".old").c_str()), 0);
    ASSERT_EQ(::mkdir(RelayDirectory().c_str(), 0755), 0);
    WriteFile(RelayFile(), Section(kSection, "K = three\n"));
    {
        const SettingsReadScope request;
        EXPECT_EQ(Read(kPath, "K"), "three") << "a replaced parent directory not read by the next request";
    }
    ASSERT_TRUE(WriteInPlace(RelayFile(), Section(kSection, "K = fourth\n")));
    {
        const SettingsReadScope request;
        EXPECT_EQ(Read(kPath, "K"), "fourth") << "the file in the new directory is not watched";
    }
}

// A settings file bind-mounted onto its place (a container's volume of one file) and edited through its source:
// every edit is read by the next request, the first after the mount too. In a child with a private mount
// namespace, so that nothing leaks; skipped where mounting is not permitted.
TEST_F(RegistrySimulatorTest, ABindMountedSettingsFileEditedThroughItsSourceIsReadByTheNextRequest)
{
    WriteFile(RelayFile(), Section(kSection, "K = one\n"));
    const std::string source = Root() + "/volume.config";
    WriteFile(source, Section(kSection, "K = mounted\n"));
    ASSERT_EQ(ReadInScopesUntil("K", "one"), "one");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const auto say = [&](const std::string& text) {
            if (::write(pipeFds[1], text.data(), text.size()) < 0) ::_exit(3);
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            say("skip: no private mount namespace here: " + std::string(std::strerror(errno)));
            ::_exit(2);
        }
        if (::mount(source.c_str(), RelayFile().c_str(), nullptr, MS_BIND, nullptr) != 0) {
            say("skip: bind mounts not permitted: " + std::string(std::strerror(errno)));
            ::_exit(2);
        }
        std::string failures;
        const auto next = [&](const std::string& want) {
            const SettingsReadScope request;
            const std::string seen = Read(kPath, "K");
            if (seen != want) failures += "read " + seen + " where " + want + " was; ";
        };
        next("mounted");
        for (const char* value : {"first edit", "second edit", "third edit"}) {
            if (!WriteInPlace(source, Section(kSection, std::string("K = ") + value + "\n"))) failures += "write; ";
            next(value);
        }
        say(failures);
        ::_exit(failures.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}
