#pragma once

// The process of one download plug-in batch and the contract with the program: the argument file (JSON in the
// temporary-file folder, deleted when the last copy of the process object goes), the argument vector, and the
// launch-failure status file that the relay writes into the inbox when the program cannot be executed.
//
// The child between fork and exec only moves descriptors, waits for the parent and calls execv; an exec
// failure travels back as an errno through a close-on-exec pipe, and the parent writes the status file. The
// parent holds a pidfd of the child taken while the child still waits, so signals never reach a reused PID.
// The program must be an absolute path to a regular executable of the relay's user or root that neither
// group nor others may write (DownloadPluginFileChecks.h); no descriptor above 2 crosses exec.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/Owned.h"
#include "download/DownloadRequestTarget.h"
#include "platform/FileLocation.h"
#include "text/UStringRef.h"

// Download ID to the target and the file the plug-in writes it to, in ascending ID order.
using DownloadPluginDownloads = std::map<int64_t, std::pair<DownloadRequestTarget, FileLocation>>;

class UnixDownloadPluginBaseProcessFailureHandler {
public:
    virtual ~UnixDownloadPluginBaseProcessFailureHandler() = default;
    // The program could not be executed; the text is the system's reason (may be empty).
    virtual void operator()(const UStringRef<UTF8>& error) const = 0;
};

// Writes "plugin_<batch ID>" into the inbox: one failed status per download with "Failed to launch download
// plugin: <reason>".
class UnixDownloadPluginProcessFailureHandler : public UnixDownloadPluginBaseProcessFailureHandler {
public:
    UnixDownloadPluginProcessFailureHandler(int64_t batchID, const DownloadPluginDownloads& downloads,
                                            const FileLocation& inbox)
        : m_batchID(batchID), m_downloads(downloads), m_inbox(inbox)
    {
    }
    void operator()(const UStringRef<UTF8>& error) const override;

private:
    int64_t m_batchID;
    const DownloadPluginDownloads& m_downloads;
    const FileLocation& m_inbox;
};

struct DisposeArgvByFree {
    static void Dispose(char**& argv);
};

class DownloadPluginBaseProcess {
public:
    struct DisposeByRemovingFile {
        static void Dispose(const FileLocation& location);
    };

    DownloadPluginBaseProcess() = default;

    // Starts the program with the argument text split as ComputeArgv does. A program that cannot be executed
    // is reported through the handler (no process remains); a program refused by the file checks, or a pipe or
    // fork failure, throws.
    void StartProcess(const FileLocation& program, const UStringRef<UTF8>& argument,
                      const UnixDownloadPluginBaseProcessFailureHandler& failure, bool inputPipe);
    // Entry 0 the whole path; then the arguments: blanks (space, tab) outside double quotes separate them,
    // \" is a literal quote, other quotes are dropped. Null-terminated.
    static Owned<char**, DisposeArgvByFree> ComputeArgv(const std::string& path, const std::string& arguments);
    static const char* SkipBlank(const char* at, const char* end);
    static const char* SkipArg(const char* at, const char* end);
    static char* CopyStringRemovingMarks(const char* begin, const char* end);

    // SIGTERM to the batch's own child (never to a reused PID); the process ID becomes 0. Does not wait.
    void Kill();
    bool Running() const;
    // Polls once a second, at most n + 1 times, until the child has exited; false when the stop word is set.
    bool Wait(const volatile int& stop, uint32_t n) const;
    // The text and a line feed in one write to the child's standard input; false without a pipe.
    bool Notify(const UStringRef<UTF8>& text) const;

    pid_t ProcessID() const { return m_pid; }
    const FileLocation& ArgumentFile() const;

protected:
    class Descriptor;
    class OwnedArgumentFile;

    pid_t m_pid = 0;
    std::shared_ptr<Descriptor> m_pidfd;
    std::shared_ptr<Descriptor> m_input;
    std::shared_ptr<OwnedArgumentFile> m_argumentFile;
};

class DownloadPluginProcess : public DownloadPluginBaseProcess {
public:
    DownloadPluginProcess() = default;
    explicit DownloadPluginProcess(const FileLocation& argumentFile);

    // Writes the argument file and starts `program --downloads="<file>"`.
    static DownloadPluginProcess StartProcess(const FileLocation& program, int64_t batchID,
                                              const DownloadPluginDownloads& downloads, const FileLocation& inbox);
};

// The argument file's JSON text.
AutoUString<UTF8> DownloadPluginArgumentText(int64_t batchID, const DownloadPluginDownloads& downloads,
                                             const FileLocation& inbox);
