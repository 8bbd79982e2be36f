/*
 * Stresses dump_config_file by letting two forked processes replace the same file while each reads
 * it back. Both contents are first written alone to separate files, giving the reference strings
 * that children and parent compare against. A pipe holds the children until both exist; they
 * report through exit codes, and the parent then parses the surviving file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "SettingsTestSupport.h"
#include "settings/IniParser.h"
#include "settings/RegistrySimulator.h"

using namespace settingstest;

namespace {

// Each value holds 81 tag characters plus its index, so 300 entries come to over 24,000
// characters.
constexpr int kEntries = 300;

// A settings dictionary big enough that writing it takes many write calls.
dictionary* WriterDictionary(char tag)
{
    dictionary* d = dictionary_new(0);
    // In iniparser a key without a colon names a section, and the entries below belong to it as
    // "S:entry0" and so on.
    dictionary_set(d, "S", nullptr);
    for (int i = 0; i < kEntries; ++i) {
        const std::string key = "S:entry" + std::to_string(i);
        dictionary_set(d, key.c_str(), (std::string(1, tag) + std::string(80, tag) + std::to_string(i)).c_str());
    }
    return d;
}

enum ChildResult { kOk = 0, kWriteFailed = 1, kMixedFile = 2 };

// Waits for the start signal, then writes its dictionary again and again; after each write the file must be
// one writer's whole content.
[[noreturn]] void RunWriter(int startPipe, const dictionary* d, const std::string& path, const std::string& a,
                            const std::string& b, int writes)
{
    // No byte is ever sent: read returns 0 once every copy of the write end is closed, and only a
    // failed read is retried.
    char byte;
    while (::read(startPipe, &byte, 1) < 0) {
    }
    for (int i = 0; i < writes; ++i) {
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the test process.
        if (!dump_config_file(d, path)) ::_exit(kWriteFailed);
        const std::string seen = ReadFile(path);
        // The other process may have replaced the file since this write, so either content is
        // accepted.
        if (seen != a && seen != b) ::_exit(kMixedFile);
    }
    ::_exit(kOk);
}

int ExitCodeOf(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Adding 100 keeps death by a signal apart from the ChildResult codes: signal 9 gives 109.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

// Two processes replacing one settings file at once: every write succeeds, the file is always one writer's whole
// content, and no temporary file stays behind.
TEST_F(SettingsTest, RacingWritersNeverMixOrLoseTheFile)
{
    const std::string directory = Root() + "/var/opt/KIVRelay";
    const std::string path = RelayFile();
    dictionary* dA = WriterDictionary('a');
    dictionary* dB = WriterDictionary('b');
    ASSERT_TRUE(dump_config_file(dA, Root() + "/a.config"));
    ASSERT_TRUE(dump_config_file(dB, Root() + "/b.config"));
    const std::string a = ReadFile(Root() + "/a.config");
    const std::string b = ReadFile(Root() + "/b.config");
    // Equal references would make a mixed file impossible to notice.
    ASSERT_NE(a, b);

    for (int round = 0; round < 20; ++round) {
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        const pid_t first = ::fork();
        // The child has to close its own copy of the write end, or its read would never see the
        // end of the pipe.
        if (first == 0) {
            ::close(start[1]);
            RunWriter(start[0], dA, path, a, b, 10);
        }
        const pid_t second = first < 0 ? -1 : ::fork();
        if (second == 0) {
            ::close(start[1]);
            RunWriter(start[0], dB, path, a, b, 10);
        }
        ::close(start[0]);
        ::close(start[1]);  // both start now
        // The fork results are checked only after the pipe is closed, and the second only after
        // the first child is reaped, so a failed second fork leaves no child waiting.
        ASSERT_GT(first, 0);
        EXPECT_EQ(ExitCodeOf(first), kOk) << "round " << round;
        ASSERT_GT(second, 0);
        EXPECT_EQ(ExitCodeOf(second), kOk) << "round " << round;

        const std::string final = ReadFile(path);
        ASSERT_TRUE(final == a || final == b) << "round " << round;
        dictionary* parsed = iniparser_load(path.c_str());
        ASSERT_NE(parsed, nullptr);
        const char tag = final == a ? 'a' : 'b';
        // Samples nine entries, from 0 to 296, spread over the whole file.
        for (int i = 0; i < kEntries; i += 37) {
            const std::string key = "S:entry" + std::to_string(i);
            const char* value = iniparser_getstr(parsed, key.c_str());
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(value, std::string(1, tag) + std::string(80, tag) + std::to_string(i));
        }
        iniparser_freedict(parsed);
        // The reference files lie directly under Root(), so they do not show up in this listing.
        EXPECT_EQ(DirectoryEntries(directory), std::vector<std::string>{"kivrelay.config"}) << "round " << round;
    }
    iniparser_freedict(dA);
    iniparser_freedict(dB);
}
