#pragma once
// Shared helpers of the file-layer tests: a per-test temporary directory, locations from plain strings, a
// retry log that records what it is told, a sleeper that counts instead of sleeping, and a way to run a check
// as an unprivileged user in a child process (CI runs as root, which no permission bit stops).

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileLocation.h"
#include "platform/FileRetry.h"
#include "platform/FileRetryLog.h"

namespace filetest {

UStringRef<UTF8> Ref(const std::string& text);
FileLocation Loc(const std::string& path);
std::string Str(const UStringRef<UTF8>& text);
std::string PathOf(const FileLocation& location);  // the bytes of a location

// A fresh directory made by mkdtemp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    FileLocation Location() const { return Loc(path); }
    FileLocation Location(const std::string& name) const { return Loc(path + "/" + name); }

private:
    std::string path;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFileBytes(const std::string& path);
bool Exists(const std::string& path);  // lstat succeeds
mode_t ModeOf(const std::string& path);  // permission bits
mode_t CurrentUmask();

struct RetryReport {
    bool success;
    std::string operation;
    std::string first;
    std::string second;
    uint32_t attempts;
};

class RecordingRetryLog : public FileRetryLog {
public:
    void LogRetrySuccess(const UStringRef<UTF8>& operation, const FileLocation* first, const FileLocation* second,
                         uint32_t attempts) const override;
    void LogRetryFailure(const UStringRef<UTF8>& operation, const FileLocation* first, const FileLocation* second,
                         uint32_t attempts) const override;
    mutable std::vector<RetryReport> reports;
};

// Replaces the retry sleeper while it lives and records every pause asked for.
class SleepRecorder {
public:
    SleepRecorder();
    ~SleepRecorder();
    std::vector<uint32_t> Pauses() const;
    uint64_t Total() const;
    void Clear();
};

// Runs body in a forked child that has dropped to uid/gid 65534; returns the child's exit status (0 when the
// body returned true). When the process is not root the body runs in the child unchanged.
int RunAsUnprivileged(const std::function<bool()>& body);
bool IsRoot();
bool LocaleTaken();

}  // namespace filetest
