#include "PlugInTestSupport.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/DataReader.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "platform/ThreadName.h"

namespace plugintest {

FunctionPlugIn::FunctionPlugIn(const char* name, Body body, uint32_t threadLimit, ThreadingModel model)
    : HTTPPlugIn(HTTPText::Ref(name), model), m_body(std::move(body))
{
    m_threadLimit = threadLimit;
}

void FunctionPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threadNames.push_back(HTTPText::Std(GetThreadName().Ref()));
    }
    ++m_runs;
    if (m_body) m_body(*channel);
}

std::vector<std::string> FunctionPlugIn::ThreadNames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threadNames;
}

void Answer(HTTPPlugInInterface& channel, const std::string& text, HTTP::StatusCode status)
{
    StartReceiveAndEnd(channel.Response(), PlainTextHTTPResponse(status, HTTPText::Ref(text)));
}

std::string ReadBody(HTTPPlugInInterface& channel)
{
    return ReadReader(channel);
}

void Gate::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

void Gate::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_open; });
}

AutoUString<UTF8> CapturingLogWriter::Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back({HTTPText::Std(category), HTTPText::Std(GetThreadName().Ref()), HTTPText::Std(message)});
    return MakeUString(message);
}

std::vector<LoggedLine> CapturingLogWriter::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool CapturingLogWriter::Has(const std::string& category, const std::string& text) const
{
    for (const LoggedLine& line : Lines())
        if (line.category == category && line.text == text) return true;
    return false;
}

LoggingOn::LoggingOn()
{
    LogManager::The().AddWriter(&writer);
}

LoggingOn::~LoggingOn()
{
    LogManager::The().RemoveWriter(&writer);
}

KivRootScope::KivRootScope()
{
    char pattern[] = "/tmp/kiv-plugins17-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    m_root = pattern;
    for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
        mkdir((m_root + dir).c_str(), 0755);
    std::ofstream(m_root + "/var/opt/KIVRelay/kivrelay.config");
    std::ofstream(m_root + "/var/opt/KIVClient/kivclient.config");
    setenv("KIV_ROOT", m_root.c_str(), 1);
}

KivRootScope::~KivRootScope()
{
    unsetenv("KIV_ROOT");
    if (std::system(("rm -rf '" + m_root + "'").c_str()) != 0) {
    }
}

uint32_t DataSegmentsIn(int descriptor)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_data_segs_in;
}

}  // namespace plugintest
