/*
 * Lets the file tests build, inspect and observe files without going through the code they check:
 * strings are turned into locations and back, and files are read and written with plain streams
 * and system calls. Two observers stand in for parts of the retry code. RecordingRetryLog keeps
 * its reports in the object, while SleepRecorder installs a plain function, so its pauses live in
 * one vector under a mutex that all recorders share. A recorder therefore has to exist before the
 * retries it should see, and a second one alive at the same time would clear the first one's
 * pauses.
 */
#include "FileTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace filetest {

namespace {
// Paths go through the locale's encoding; take the one the environment names (C.UTF-8 under ctest), as the
// daemon's start-up does.
const bool localeTaken = std::setlocale(LC_ALL, "") != nullptr;
}  // namespace

bool LocaleTaken() { return localeTaken; }

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(b, b + text.size());
}

FileLocation Loc(const std::string& path)
{
    return FileLocation(Ref(path));
}

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

std::string PathOf(const FileLocation& location)
{
    const ConstData bytes = location.Bytes();
    return std::string(bytes.Chars(), bytes.Length());
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both lead to /tmp. mkdtemp overwrites the six X in place, so
    // the string must stay writable and holds the real name afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivfiletest.XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    // Give back every permission first, so that a test that locked a directory can still be cleaned up.
    const std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
    // A failed cleanup is ignored, so the destructor does not throw.
    if (std::system(command.c_str()) != 0) {
    }
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // This also catches a failed open, because inserting into an unopened stream sets its failure
    // state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // A file that cannot be opened gives an empty string, just as an empty one does; Exists tells
    // them apart.
    return content.str();
}

bool Exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

mode_t CurrentUmask()
{
    // The mask can only be read by setting it, so it is 0 for the whole process until the next
    // call restores it.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

void RecordingRetryLog::LogRetrySuccess(const UStringRef<UTF8>& operation, const FileLocation* first,
                                        const FileLocation* second, uint32_t attempts) const
{
    reports.push_back({true, Str(operation), first ? PathOf(*first) : "", second ? PathOf(*second) : "", attempts});
}

void RecordingRetryLog::LogRetryFailure(const UStringRef<UTF8>& operation, const FileLocation* first,
                                        const FileLocation* second, uint32_t attempts) const
{
    reports.push_back({false, Str(operation), first ? PathOf(*first) : "", second ? PathOf(*second) : "", attempts});
}

namespace {
std::mutex pausesMutex;
std::vector<uint32_t> recordedPauses;

void RecordPause(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> lock(pausesMutex);
    recordedPauses.push_back(milliseconds);
}
}  // namespace

SleepRecorder::SleepRecorder()
{
    Clear();
    UnixPlatform::SetFileRetrySleeper(&RecordPause);
}

SleepRecorder::~SleepRecorder()
{
    UnixPlatform::SetFileRetrySleeper(nullptr);
}

std::vector<uint32_t> SleepRecorder::Pauses() const
{
    std::lock_guard<std::mutex> lock(pausesMutex);
    return recordedPauses;
}

uint64_t SleepRecorder::Total() const
{
    uint64_t total = 0;
    for (uint32_t pause : Pauses()) total += pause;
    return total;
}

void SleepRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(pausesMutex);
    recordedPauses.clear();
}

bool IsRoot()
{
    return geteuid() == 0;
}

int RunAsUnprivileged(const std::function<bool()>& body)
{
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (geteuid() == 0) {
            // The group goes first: once setuid has given up root, setgid would be refused.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        }
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
            _exit(4);
        }
        // Only this status reaches the parent: 0 for true, 1 for false, 3 when the ids could not
        // be dropped, 4 for an exception. _exit also keeps the child from running the test
        // program's exit handlers.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    // A child killed by a signal gives 128 plus its number, so signal 11 gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace filetest
