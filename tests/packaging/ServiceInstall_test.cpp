// The install as a service, for real: `cmake --install` of this build into a temporary prefix, the installed
// unit checked by systemd-analyze, and the installed program started the way the unit starts it on the data
// directory the installed setup script makes (its /var locations moved below a temporary root, the one change
// a test makes to what the unit says). Waits poll with generous limits; nothing here measures time.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Installs this build once into a temporary prefix and lets each test inspect or run what was
// placed there. The suite's static members hold the prefix, a scratch directory and the outcome of
// the install, and a test body runs only if that install ended with status 0. Tests read the
// installed unit text, split it into key and value entries, and turn those into the commands and
// environment of child processes, with /var paths moved below a temporary root. Child processes
// are started through one spawning helper that sends their output to a file, and waits are polled
// against a limit.
extern char** environ;

namespace {

const std::string kSource = KIV_SOURCE_DIR;
// Used both to find the installed unit and as the text searched for in the output of
// systemd-analyze, so a renamed unit needs a change here only.
const std::string kUnitName = "kivrelay.service";

// A file that cannot be opened reads as an empty string, with no error. Comparing two files
// therefore proves something only when at least one is known to have content.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before a program started next reads it. An existing file is replaced, not extended.
    std::ofstream(path, std::ios::binary) << content;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // compare() clamps to the length of the text, so a text shorter than the prefix is simply
    // unequal and nothing throws.
    return text.compare(0, prefix.size(), prefix) == 0;
}

void RemoveTree(const std::string& path)
{
    struct stat info;
    // lstat looks at a symbolic link itself, so a link is unlinked below and never followed out of
    // the tree. An empty path, as left by a failed mkdtemp, fails here and nothing is removed.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            closedir(dir);
        }
        // rmdir takes only an empty directory, so the entries have to go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Owns a fresh directory and removes it with its content on destruction. Copying is deleted
// because two owners would both remove the same tree.
class TempDir {
public:
    TempDir()
    {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kiv-install.XXXXXX";
        // mkdtemp overwrites the six X characters in place, which is why the pattern is a writable
        // string. The path stays empty when the directory could not be made.
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() { RemoveTree(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }

private:
    std::string path;
};

using Environment = std::map<std::string, std::string>;

Environment CurrentEnvironment()
{
    Environment result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        // Splits at the first equals sign only, so "A=b=c" gives the name A and the value "b=c".
        if (equals != std::string::npos) result[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return result;
}

// Starts argv with exactly that environment, standard output and error into the file; the pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const Environment& environment, const std::string& output)
{
    // All the strings are built before a pointer to one is taken, since a growing vector could
    // move them and leave c_str() pointers dangling. The pointer arrays are also finished before
    // fork, so the child has little to do before execve.
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : envText) envs.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envs.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Appending lets several runs share one file, as the two relay starts do with relay.out. A
        // caller that wants only the latest output has to unlink the file first.
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // execve does not search PATH, so argv[0] must be a path. When it returns, the program did
        // not start, and _exit ends the child without running the test program's exit handlers or
        // flushing its copied buffers. Status 126 means a file could not be opened, 127 that the
        // program could not be run.
        execve(args[0], args.data(), envs.data());
        _exit(127);
    }
    return pid;
}

void Pause()
{
    // 20 milliseconds, short enough to notice a change soon without a busy loop.
    timespec pause{0, 20000000};
    nanosleep(&pause, nullptr);
}

int64_t Seconds()
{
    // The monotonic clock is not moved by a change of the system time, so a limit cannot shrink or
    // stretch. Only whole seconds are kept, which makes limits exact to about a second.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// The exit status, 1000 + signal number when killed, -1 when it has not ended within the limit.
int WaitExit(pid_t pid, int limitSeconds)
{
    const int64_t until = Seconds() + limitSeconds;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // A normal exit with status 3 gives 3, and death by SIGKILL, signal 9, gives 1009, so a
        // killed program cannot be mistaken for one that exited by itself.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        // waitpid also fails for a child that was already reaped, and that reads as -1 too. On a
        // timeout the child is left running: the caller has to kill and reap it.
        if (done < 0 || Seconds() > until) return -1;
        Pause();
    }
}

struct Outcome {
    // Stays -1 when the program could not be forked or did not end in time.
    int status = -1;
    std::string output;
};

// Runs argv (a program path, or a name looked up on PATH through /usr/bin/env) to its end.
Outcome RunToEnd(std::vector<std::string> argv, const Environment& environment, const std::string& scratch)
{
    // Spawn needs a path, so "curl -s" becomes "/usr/bin/env curl -s". The lookup uses the PATH of
    // the environment passed in, not that of the test.
    if (argv[0].find('/') == std::string::npos) argv.insert(argv.begin(), "/usr/bin/env");
    const std::string output = scratch + "/run.out";
    // Spawn appends, so without this the output of an earlier run in the same scratch directory
    // would be returned again.
    unlink(output.c_str());
    Outcome outcome;
    const pid_t pid = Spawn(argv, environment, output);
    if (pid > 0) {
        outcome.status = WaitExit(pid, 600);
        if (outcome.status == -1) {
            // The process is killed and then reaped, so it neither outlives the test nor remains
            // as a zombie. The status stays -1 for the caller to see.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    outcome.output = ReadFile(output);
    return outcome;
}

std::vector<std::string> Words(const std::string& line)
{
    // Splits at white space only and gives quotes no meaning, so a command line passed here must
    // not rely on quoting.
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// What the unit says, by key of its [Service] section, in order.
std::multimap<std::string, std::string> ServiceEntries(const std::string& unitText)
{
    // A multimap because keys such as ExecStartPre and Environment may repeat. Entries with equal
    // keys keep the order of insertion, which is the order of the lines in the unit.
    std::multimap<std::string, std::string> entries;
    std::istringstream in(unitText);
    bool service = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Entries count only between the [Service] header and the next header, so a key of the
            // same name in another section is ignored.
            service = line == "[Service]";
            continue;
        }
        const size_t equals = line.find('=');
        // The first equals sign ends the key: "Environment=A=b" is stored under Environment with
        // the value "A=b".
        if (service && equals != std::string::npos) entries.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return entries;
}

std::string Lower(std::string text)
{
    // Changes ASCII letters only, whatever the locale, and leaves other bytes as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    // The second search cannot fail, since a character that is not blank was found above. For two
    // spaces, "a b" and a carriage return, first is 2 and last is 4, so three characters are taken
    // from position 2.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The "value" of each client setting in a settings file, by setting name in lower case, the way the relay reads them: the
// section's key path ignoring ASCII case, the entry's text percent-decoded (the relay re-aligns and encodes what
// it rewrites).
std::map<std::string, std::string> ClientSettingValues(const std::string& settingsText)
{
    const std::string prefix = Lower("Software\\Tavrix\\TrennavarClient\\Settings\\Client\\");
    std::map<std::string, std::string> values;
    std::istringstream in(settingsText);
    std::string name;
    for (std::string line; std::getline(in, line);) {
        const std::string text = Trimmed(line);
        if (!text.empty() && text[0] == '[') {
            const std::string section = text.substr(1, text.rfind(']') - 1);
            // A header outside the client settings clears the name, and the entries below it are
            // skipped until a matching header comes.
            name = StartsWith(Lower(section), prefix) ? Lower(section.substr(prefix.size())) : "";
            continue;
        }
        const size_t equals = text.find('=');
        if (name.empty() || equals == std::string::npos || Lower(Trimmed(text.substr(0, equals))) != "value") continue;
        const std::string encoded = Trimmed(text.substr(equals + 1));
        std::string decoded;
        for (size_t i = 0; i < encoded.size(); ++i) {
            // Both hex digits must lie inside the text: "a%2Fb" becomes "a/b", while a percent
            // sign without two hex digits after it is kept as it stands.
            if (encoded[i] == '%' && i + 2 < encoded.size() && isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
                isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
                decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += encoded[i];
            }
        }
        // A value of just two quote marks counts as empty. emplace keeps the first value when a
        // section appears twice.
        values.emplace(name, decoded == "\"\"" ? "" : decoded);
    }
    return values;
}

std::vector<std::string> Values(const std::multimap<std::string, std::string>& entries, const std::string& key)
{
    // An absent key gives an empty vector, so at(0) on the result throws and fails the test rather
    // than reading past the end.
    std::vector<std::string> values;
    auto [from, to] = entries.equal_range(key);
    for (auto it = from; it != to; ++it) values.push_back(it->second);
    return values;
}

// A loopback port held (bound with SO_REUSEADDR, never listening) until the object goes, so nothing else takes it
// before the relay's own bind, which the held socket does not hinder.
class ReservedPort {
public:
    ReservedPort()
    {
        // Close-on-exec keeps the descriptor out of the programs the tests spawn, so the port is
        // held by this object alone.
        descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port in the address is still 0, which asks the kernel to choose a free one, and
        // getsockname then reads back which it was. The port member stays 0 when any step fails,
        // so tests check for that before using it.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        if (descriptor >= 0 && setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~ReservedPort()
    {
        if (descriptor >= 0) close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    uint16_t Port() const { return port; }

private:
    int descriptor = -1;
    uint16_t port = 0;
};

bool Accepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A port that is bound but not listening refuses the connection, so a ReservedPort alone never
    // makes this true. The connection is closed at once without sending anything, so the server
    // sees a client that comes and goes.
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// One install of this build for every test: the prefix and what `cmake --install` said.
class ServiceInstall : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Both directories must exist before the install, whose arguments and output file are
        // taken from them. They are separate so that the captured output does not land in the
        // installed tree.
        prefixDir = std::make_unique<TempDir>();
        scratchDir = std::make_unique<TempDir>();
        installed = RunToEnd({KIV_CMAKE_COMMAND, "--install", KIV_BINARY_DIR, "--prefix", Prefix()}, CurrentEnvironment(),
                        Scratch());
    }
    static void TearDownTestSuite()
    {
        // Removes the trees when the suite ends, rather than leaving it to the destruction of
        // static objects at program exit.
        prefixDir.reset();
        scratchDir.reset();
    }
    static const std::string& Prefix() { return prefixDir->Path(); }
    static const std::string& Scratch() { return scratchDir->Path(); }
    static std::string Unit() { return Prefix() + "/lib/systemd/system/" + kUnitName; }

    // A fatal failure in SetUp makes googletest skip the test body, so the tests may take the
    // installed files for granted. The installer's own output is shown as the reason.
    void SetUp() override { ASSERT_EQ(installed.status, 0) << installed.output; }

    static std::unique_ptr<TempDir> prefixDir;
    static std::unique_ptr<TempDir> scratchDir;
    static Outcome installed;
};

std::unique_ptr<TempDir> ServiceInstall::prefixDir;
std::unique_ptr<TempDir> ServiceInstall::scratchDir;
Outcome ServiceInstall::installed;

// The environment the unit gives its commands (Environment= lines over systemd's PATH), the sanitizers' options of
// this run, and KIV_ROOT: the relay's built-in /var locations below the test's root.
Environment UnitEnvironment(const std::multimap<std::string, std::string>& service, const std::string& root)
{
    Environment environment{{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}};
    for (const std::string& assignment : Values(service, "Environment")) {
        const size_t equals = assignment.find('=');
        std::string value = assignment.substr(equals + 1);
        // With the root /tmp/r, "/var/opt/x" becomes "/tmp/r/var/opt/x". An empty root leaves the
        // value as the unit has it.
        if (StartsWith(value, "/var/")) value = root + value;
        environment[assignment.substr(0, equals)] = value;
    }
    // Spawn passes on exactly this map and nothing of the test's own environment, so the options
    // have to be copied by name.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = getenv(name)) environment[name] = value;
    // Set last, so an assignment in the unit cannot replace it.
    environment["KIV_ROOT"] = root;
    return environment;
}

// A command line of the unit with its /var paths moved below the root.
std::vector<std::string> UnitCommand(const std::string& line, const std::string& root)
{
    // Only a word that begins with /var/ is moved. A path inside a word, as in "--log=/var/x",
    // would stay as it is.
    std::vector<std::string> words = Words(line);
    for (std::string& word : words)
        if (StartsWith(word, "/var/")) word = root + word;
    return words;
}

TEST_F(ServiceInstall, PlacesTheProgramItsCryptoLibrariesPageFilesUnitAndSetupScript)
{
    const auto service = ServiceEntries(ReadFile(Unit()));
    const std::vector<std::string> start = Words(Values(service, "ExecStart").at(0));
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(start[1], "-noservice");
    EXPECT_EQ(start[0], Prefix() + "/sbin/KIVRelay");
    // The empty root keeps the paths as installed, which is what this test compares.
    const Environment environment = UnitEnvironment(service, "");
    const std::string libraries = environment.at("KIV_LIBPATH");
    EXPECT_TRUE(StartsWith(libraries, Prefix() + "/")) << libraries;

    struct Expected {
        std::string path;
        std::string sameAs;  // the built or source file it must equal
        bool program;  // must be executable
    };
    // An empty sameAs skips the comparison, so the program itself is checked only for being a
    // regular, non-empty, executable file.
    const std::vector<Expected> files = {
        {start[0], "", true},
        {libraries + "/libKIVcrypto.so", std::string(KIV_LIBRARY_DIR) + "/libKIVcrypto.so", false},
        {libraries + "/libKIVcryptoFIPS.so", std::string(KIV_LIBRARY_DIR) + "/libKIVcryptoFIPS.so", false},
        {Prefix() + "/share/KIVRelay/diagnostics/RelayDiagnostics.js", kSource + "/diagnostics/RelayDiagnostics.js",
         false},
        {Prefix() + "/share/KIVRelay/diagnostics/RelayDiagnostics.css", kSource + "/diagnostics/RelayDiagnostics.css",
         false},
        {Prefix() + "/sbin/kivrelay-setup", kSource + "/packaging/kivrelay-setup.sh", true},
    };
    for (const Expected& file : files) {
        SCOPED_TRACE(file.path);
        struct stat info;
        ASSERT_EQ(stat(file.path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // Also makes the comparison below meaningful, as ReadFile returns an empty string for a
        // file it cannot read.
        EXPECT_GT(info.st_size, 0);
        if (file.program) {
            EXPECT_NE(info.st_mode & S_IXUSR, 0u);
        }
        if (!file.sameAs.empty()) {
            // Compared inside EXPECT_TRUE so that a mismatch does not print whole libraries into
            // the test output.
            EXPECT_TRUE(ReadFile(file.path) == ReadFile(file.sameAs));
        }
    }
    // Every path the unit's commands name in the prefix is there.
    for (const std::string& line : Values(service, "ExecStartPre"))
        for (const std::string& word : Words(line))
            if (StartsWith(word, Prefix() + "/")) {
                EXPECT_EQ(access(word.c_str(), R_OK), 0) << word;
            }
}

// The unit's descriptor limit holds the default table (2048 connections, each sending a file) beside what the
// relay keeps for its own work at that limit (docs/settings.md: 192 + L/16, and 112 for refused clients, kept
// files and listeners); without it the service gets systemd's 1,024.
TEST_F(ServiceInstall, UnitsDescriptorLimitHoldsTheDefaultTableWithAFileEach)
{
    const auto service = ServiceEntries(ReadFile(Unit()));
    const std::vector<std::string> limit = Values(service, "LimitNOFILE");
    ASSERT_EQ(limit.size(), 1u);
    const uint64_t descriptors = std::stoull(limit[0]);
    // The fixed parts add up to 4096 + 192 + 112 = 4400, and the limit's own sixteenth comes on
    // top. The smallest limit that passes is 4693: 4693 / 16 is 293 in whole numbers, and 4400 +
    // 293 = 4693.
    EXPECT_GE(descriptors, 2 * 2048 + 192 + descriptors / 16 + 112) << limit[0];
}

TEST_F(ServiceInstall, UnitPassesSystemdAnalyzeVerifyWhichCatchesAMissingProgramOrAMisspeltKey)
{
    // Checked first because a missing tool also ends with a status other than 0, and the two cases
    // that expect a complaint would then pass without anything having been verified.
    ASSERT_EQ(RunToEnd({"systemd-analyze", "--version"}, CurrentEnvironment(), Scratch()).status, 0)
        << "systemd-analyze is missing (tools/install-deps.sh test installs the systemd package)";
    const std::string unitText = ReadFile(Unit());
    const std::string program = Prefix() + "/sbin/KIVRelay";
    struct Case {
        std::string name;
        std::string from, to;  // a change to the installed unit
        bool passes;
    };
    const std::vector<Case> cases = {
        {"as installed", "", "", true},
        {"program missing", program, program + ".missing", false},
        {"misspelt key", "NoNewPrivileges=", "NoNewPrivilege=", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = unitText;
        if (!c.from.empty()) {
            const size_t at = text.find(c.from);
            // If the text to change were not in the unit, the case would verify the intact unit
            // under the wrong name, so the test stops here.
            ASSERT_NE(at, std::string::npos);
            text.replace(at, c.from.size(), c.to);
        }
        TempDir dir;
        // The copy keeps the unit's real file name, since systemd takes a unit's name from its
        // file and the search for complaints below looks for that name.
        const std::string unit = dir.Path() + "/" + kUnitName;
        WriteFile(unit, text);
        const Outcome verified = RunToEnd({"systemd-analyze", "verify", unit}, CurrentEnvironment(), dir.Path());
        // Warnings about this unit (an unknown key is one) do not change the exit status: they count too.
        const bool complaint = verified.status != 0 || verified.output.find(kUnitName) != std::string::npos;
        EXPECT_EQ(!complaint, c.passes) << verified.output;
    }
}

TEST_F(ServiceInstall, SetupGivesTheParentToEveryRoadPutsAPageInTheWebRootAndReservesThePort)
{
    TempDir rootDir, scratch;
    const std::string& root = rootDir.Path();
    const std::string masthead = scratch.Path() + "/actionsite.afxm";
    WriteFile(masthead, "masthead");
    // The account running the test is passed as the service user, so the test depends on no other
    // account being present.
    const passwd* self = getpwuid(geteuid());
    ASSERT_NE(self, nullptr);
    Environment environment = CurrentEnvironment();
    // Sends what the script writes below the temporary root, where the checks that follow read it.
    environment["KIV_ROOT"] = root;
    const Outcome made = RunToEnd({Prefix() + "/sbin/kivrelay-setup", "--masthead", masthead, "--port", "52377",
                                   "--parent", "https://parent.example.test:52311/", "--user", self->pw_name},
                                  environment, scratch.Path());
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string settings = ReadFile(root + "/var/opt/KIVRelay/kivrelay.config");
    // The parent is given with a trailing slash and expected without one, so the paths appended to
    // it do not start with a double slash.
    const std::string base = "https://parent.example.test:52311";
    const std::vector<std::pair<std::string, std::string>> parents = {
        {"__Relay_Control_Server1", base},
        {"_Trennavar Server_ClientRegister_ParentRelayURL", base + "/cgi-bin/qvtrennavar/clientregister.exe"},
        {"_KIVRelay_PostResults_ParentRelayURL", base + "/cgi-bin/qvtrennavar/PostResults.exe"},
        {"_KIVRelay_UploadManager_ParentRelayHost", base},
    };
    for (const auto& parent : parents)
        EXPECT_NE(settings.find("[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\" + parent.first +
                                "]\nvalue = " + parent.second + "\n"),
                  std::string::npos)
            << parent.first << "\n" << settings;
    EXPECT_NE(ReadFile(root + "/var/opt/KIVRelay/wwwrootkiv/index.html").find("KIVRelay is running"), std::string::npos);
    // The port among the reserved ones, beside those the machine reserves already.
    const std::string reserved = ReadFile(root + "/etc/sysctl.d/60-kivrelay.conf");
    // The leading newline makes the key match only at the start of a line, not inside a comment.
    const size_t line = reserved.find("\nnet.ipv4.ip_local_reserved_ports = ");
    ASSERT_NE(line, std::string::npos) << reserved;
    std::string list = reserved.substr(reserved.find('=', line) + 2);
    // Commas on both ends let a port be matched as a whole entry: "8080,52377" becomes
    // ",8080,52377,", and a search for ",52377," cannot hit part of a longer number.
    list = "," + list.substr(0, list.find('\n')) + ",";
    EXPECT_NE(list.find(",52377,"), std::string::npos) << reserved;
    const std::string machine = ReadFile("/proc/sys/net/ipv4/ip_local_reserved_ports");
    // Ranges such as "100-200" are compared as text, so the script has to repeat each one in the
    // form the kernel shows. A machine that reserves nothing gives an empty line and no checks.
    std::istringstream ranges(machine.substr(0, machine.find('\n')));
    for (std::string range; std::getline(ranges, range, ',');)
        if (!range.empty()) {
            EXPECT_NE(list.find("," + range + ","), std::string::npos) << range << " " << reserved;
        }
}

TEST_F(ServiceInstall, InstalledRelayStartsAsTheUnitSaysOnTheSetupScriptsDataDirectoryAndStopsOnSIGTERM)
{
    TempDir rootDir, scratch;
    const std::string& root = rootDir.Path();
    ReservedPort port;
    ASSERT_NE(port.Port(), 0);
    const std::string pki = kSource + "/tools/pki/dev/";
    const std::string masthead = scratch.Path() + "/actionsite.afxm";
    ASSERT_EQ(RunToEnd({kSource + "/tools/pki/make-dev-masthead.sh", masthead}, CurrentEnvironment(), scratch.Path()).status,
              0);
    const std::string chain = scratch.Path() + "/relay-chain.pem";
    // The relay's own certificate comes first, the order in which TLS presents a chain. The HTTPS
    // request below gives curl only root.cert.pem, so certificates between the two have to come
    // from the relay.
    WriteFile(chain, ReadFile(pki + "relay.cert.pem") + ReadFile(pki + "owner.cert.pem") +
                         ReadFile(pki + "registrar.cert.pem"));
    const passwd* self = getpwuid(geteuid());
    ASSERT_NE(self, nullptr);

    Environment setupEnvironment = CurrentEnvironment();
    setupEnvironment["KIV_ROOT"] = root;
    const std::string setup = Prefix() + "/sbin/kivrelay-setup";
    const Outcome made = RunToEnd({setup, "--masthead", masthead, "--tls-cert", chain, "--tls-key", pki + "relay.key.pem",
                              "--port", std::to_string(port.Port()), "--bind", "127.0.0.1", "--user", self->pw_name},
                             setupEnvironment, scratch.Path());
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string relayDir = root + "/var/opt/KIVRelay";
    const std::string settings = relayDir + "/kivrelay.config";

    const auto service = ServiceEntries(ReadFile(Unit()));
    const Environment environment = UnitEnvironment(service, root);
    // Run one after another in the unit's order, each to its end, as systemd does before it starts
    // the main program.
    for (const std::string& line : Values(service, "ExecStartPre")) {
        const Outcome pre = RunToEnd(UnitCommand(line, root), environment, scratch.Path());
        ASSERT_EQ(pre.status, 0) << line << "\n" << pre.output;
    }
    const std::string output = scratch.Path() + "/relay.out";
    const pid_t relay = Spawn(UnitCommand(Values(service, "ExecStart").at(0), root), environment, output);
    ASSERT_GT(relay, 0);
    // The wait ends when the port accepts, when the relay exits or after 120 seconds. An early
    // exit thus shows at once instead of using up the limit.
    const int64_t until = Seconds() + 120;
    while (!Accepts(port.Port()) && waitpid(relay, nullptr, WNOHANG) == 0 && Seconds() < until) Pause();
    // The loop can end for three reasons, so a fresh connection decides whether the relay is
    // really listening.
    const bool listening = Accepts(port.Port());
    // Starts after the scheme name, so the same port is asked over both "http" and "https". With
    // -f, curl exits with an error for an HTTP error status, which makes its exit status enough to
    // check.
    const std::string base = "://127.0.0.1:" + std::to_string(port.Port());
    const Outcome http = RunToEnd({"curl", "-s", "-S", "-f", "-o", scratch.Path() + "/page.js", "http" + base +
                              "/Diagnostics/RelayDiagnostics.js"}, CurrentEnvironment(), scratch.Path());
    const Outcome https = RunToEnd({"curl", "-s", "-S", "-f", "-o", "/dev/null", "--cacert", pki + "root.cert.pem",
                               "https" + base + "/Diagnostics/RelayDiagnostics.css"}, CurrentEnvironment(),
                              scratch.Path());
    // The check the setup script and the README end with.
    const Outcome page = RunToEnd({"curl", "-s", "-S", "-f", "http" + base + "/index.html"}, CurrentEnvironment(),
                                  scratch.Path());
    // The relay is stopped before the checks below, because a failed ASSERT leaves the test at
    // once and would leave the process running.
    kill(relay, SIGTERM);
    const int status = WaitExit(relay, 60);
    if (status == -1) {
        kill(relay, SIGKILL);
        waitpid(relay, nullptr, 0);
    }
    // Read only after the relay has ended, so that its shutdown line can be in it.
    const std::string log = ReadFile(root + "/var/log/KIVRelay/KIVRelay.log");

    ASSERT_TRUE(listening) << ReadFile(output) << log;
    EXPECT_EQ(http.status, 0) << http.output;
    EXPECT_TRUE(ReadFile(scratch.Path() + "/page.js") == ReadFile(kSource + "/diagnostics/RelayDiagnostics.js"));
    EXPECT_EQ(https.status, 0) << https.output;
    EXPECT_EQ(page.status, 0) << page.output;
    EXPECT_NE(page.output.find("KIVRelay is running"), std::string::npos) << page.output;
    // A relay that died from the signal instead of handling it would give 1015 here, 1000 plus
    // SIGTERM's 15.
    EXPECT_EQ(status, 0) << ReadFile(output);
    // The crypto library came from the installed directory the unit names, and the log went where setup said.
    EXPECT_NE(log.find("Using OpenSSL crypto library libKIVcrypto"), std::string::npos) << log;
    EXPECT_NE(log.find("KIV Relay shutting down"), std::string::npos) << log;

    // A second setup without settings to give keeps the settings the relay has since rewritten, says so, and puts
    // the given masthead back.
    const std::string rewritten = ReadFile(settings);
    // Emptied so that the comparison after the second setup shows the script really wrote the
    // masthead again.
    WriteFile(relayDir + "/actionsite.afxm", "");
    const Outcome again = RunToEnd({setup, "--masthead", masthead, "--user", self->pw_name}, setupEnvironment,
                                   scratch.Path());
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(ReadFile(settings) == rewritten);
    EXPECT_NE(again.output.find("kept the settings"), std::string::npos) << again.output;
    // Neither address nor port was on this command line, so the script must have taken them from
    // the settings it kept.
    EXPECT_NE(again.output.find("127.0.0.1:" + std::to_string(port.Port()) + "/"), std::string::npos) << again.output;
    EXPECT_TRUE(ReadFile(relayDir + "/actionsite.afxm") == ReadFile(masthead));

    // A third, given a parent and a port, writes them into the rewritten file and keeps every other setting in it.
    ReservedPort newPort;
    // The first port is still held at this point, so the kernel cannot hand out the same number
    // again and the change of port is a real one.
    ASSERT_NE(newPort.Port(), 0);
    const Outcome given = RunToEnd({setup, "--parent", "http://127.0.0.1:9/", "--port", std::to_string(newPort.Port()),
                                    "--user", self->pw_name},
                                   setupEnvironment, scratch.Path());
    ASSERT_EQ(given.status, 0) << given.output;
    EXPECT_NE(given.output.find("wrote the parent http://127.0.0.1:9 (every road), the port " +
                                std::to_string(newPort.Port())),
              std::string::npos)
        << given.output;
    const std::string parent = "http://127.0.0.1:9";
    const std::map<std::string, std::string> written = {
        {"__Relay_Control_Server1", parent},
        {"_Trennavar Server_ClientRegister_ParentRelayURL", parent + "/cgi-bin/qvtrennavar/clientregister.exe"},
        {"_KIVRelay_PostResults_ParentRelayURL", parent + "/cgi-bin/qvtrennavar/PostResults.exe"},
        {"_KIVRelay_UploadManager_ParentRelayHost", parent},
        {"_KIVRelay_HTTPServer_PortNumber", std::to_string(newPort.Port())},
    };
    // Compared as decoded values, not as file text, so a different layout or encoding of the same
    // setting does not count as a change.
    const std::map<std::string, std::string> before = ClientSettingValues(rewritten);
    const std::map<std::string, std::string> after = ClientSettingValues(ReadFile(settings));
    const auto valueAfter = [&](const std::string& name) {
        // A setting that is absent reads as "(none)", which fails the comparison with a clear
        // message instead of throwing. Names are lowered here because the map's keys are in lower
        // case.
        return after.count(Lower(name)) != 0 ? after.at(Lower(name)) : "(none)";
    };
    for (const auto& [name, value] : written) EXPECT_EQ(valueAfter(name), value) << name;
    size_t kept = 0;
    for (const auto& [name, value] : before) {
        // The settings the third setup was told to write are left out, as their new values were
        // checked above.
        if (std::any_of(written.begin(), written.end(), [&](const auto& w) { return Lower(w.first) == name; }))
            continue;
        EXPECT_EQ(valueAfter(name), value) << name;
        ++kept;
    }
    // Requires at least four other settings to have been compared. Without it, an empty map of
    // earlier values would let the loop pass without a single check.
    EXPECT_GT(kept, 3u);

    // The relay started again reads the port written.
    const pid_t restarted = Spawn(UnitCommand(Values(service, "ExecStart").at(0), root),
                                  UnitEnvironment(service, root), output);
    ASSERT_GT(restarted, 0);
    bool listeningAgain = false;
    // Polls the new port, which only a relay that read the rewritten settings would listen on. The
    // result is kept and checked after the relay has been stopped.
    for (const int64_t limit = Seconds() + 120; !listeningAgain && Seconds() < limit; Pause())
        listeningAgain = Accepts(newPort.Port());
    kill(restarted, SIGTERM);
    EXPECT_EQ(WaitExit(restarted, 60), 0) << ReadFile(output);
    EXPECT_TRUE(listeningAgain) << ReadFile(output);
}

}  // namespace
