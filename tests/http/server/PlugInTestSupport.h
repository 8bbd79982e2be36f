#pragma once

// Test support for the plug-in framework: test plug-ins whose Run is a function, a log writer that takes
// every category (so IsLogging holds) and records the lines with the producing thread's name, and small
// response helpers.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "logging/LogManager.h"
#include "logging/LogWriter.h"

namespace plugintest {

class FunctionPlugIn : public HTTPPlugIn {
public:
    using Body = std::function<void(HTTPPlugInInterface&)>;
    FunctionPlugIn(const char* name, Body body, uint32_t threadLimit = cDefaultThreadLimit,
                   ThreadingModel model = ThreadPerRequest);
    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;

    // The thread names seen by Run, in order.
    std::vector<std::string> ThreadNames() const;
    uint32_t Runs() const { return m_runs.load(); }

private:
    Body m_body;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_threadNames;
    std::atomic<uint32_t> m_runs{0};
};

// Answers 200 with the text as a plain-text body (with Content-Length).
void Answer(HTTPPlugInInterface& channel, const std::string& text, HTTP::StatusCode status = 200);
// The whole request body through the channel.
std::string ReadBody(HTTPPlugInInterface& channel);

// A latch a test opens once.
class Gate {
public:
    void Open();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

struct LoggedLine {
    std::string category;
    std::string thread;
    std::string text;
};

class CapturingLogWriter : public LogWriter {
public:
    bool IsWriting(const UStringRef<UTF8>&) override { return true; }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override;
    void Write(const std::vector<CopiedUString<UTF8>>&) override {}

    std::vector<LoggedLine> Lines() const;
    bool Has(const std::string& category, const std::string& text) const;

private:
    mutable std::mutex m_mutex;
    std::vector<LoggedLine> m_lines;
};

// Runs the logging thread with a capturing writer for the scope, so every category is logged.
class LoggingOn {
public:
    LoggingOn();
    ~LoggingOn();
    CapturingLogWriter writer;

private:
    LogWriterThread m_thread;
};

// KIV_ROOT set to a fresh temporary directory with empty settings files for the scope.
class KivRootScope {
public:
    KivRootScope();
    ~KivRootScope();
    const std::string& Path() const { return m_root; }

private:
    std::string m_root;
};

// Segments carrying data that the socket received so far (TCP_INFO; 0 when the kernel does not say).
uint32_t DataSegmentsIn(int descriptor);

}  // namespace plugintest
