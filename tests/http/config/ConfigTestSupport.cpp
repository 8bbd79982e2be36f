#include "ConfigTestSupport.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace configtest {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".testtmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + path);
}

RecordingServerLogger::RecordingServerLogger() : m_previous(HTTPServerLogger::s_logger) {
    HTTPServerLogger::s_logger = this;
}
RecordingServerLogger::~RecordingServerLogger() { HTTPServerLogger::s_logger = m_previous; }

std::vector<std::string> RecordingServerLogger::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void RecordingServerLogger::Add(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

}  // namespace

void RootTest::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivhttpconfig.XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    m_root = pattern;
    ::setenv("KIV_ROOT", m_root.c_str(), 1);
    for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient", "/var/log"})
        ::mkdir((m_root + dir).c_str(), 0755);
    StoreHTTPServerSettings({});
}

void RootTest::TearDown()
{
    ::nftw(m_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    ::unsetenv("KIV_ROOT");
}

void RootTest::StoreHTTPServerSettings(const std::map<std::string, std::string>& settings) const
{
    std::string text;
    for (const auto& s : settings)
        text += "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_KIVRelay_HTTPServer_" + s.first +
                "]\nvalue = " + s.second + "\n";
    WriteFile(m_root + "/var/opt/KIVRelay/kivrelay.config", text);
}

}  // namespace configtest
