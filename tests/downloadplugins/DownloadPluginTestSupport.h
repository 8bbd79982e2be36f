#pragma once

// What the plug-in tests share: a suite root that KIV_ROOT points at (the temporary folder of the argument
// files lies below it), a private inbox, plug-in programs written as shell scripts, a recording receiver of
// the download reports, and a wait for files the plug-ins write.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadStateFixture.h"
#include "downloadplugins/DownloadPluginReports.h"
#include "formats/URL.h"

namespace plugintest {

using downloadtest::FixtureString;
using downloadtest::FixtureText;

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The JSON writer escapes every solidus.
inline std::string Unescaped(std::string text)
{
    for (size_t at = text.find("\\u002f"); at != std::string::npos; at = text.find("\\u002f", at))
        text.replace(at, 6, "/");
    return text;
}

inline bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Polls for the file for up to 60 s.
inline bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 6000; ++i) {
        if (Exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline void WriteScript(const std::string& path, const std::string& body)
{
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

inline FileLocation Loc(const std::string& path) { return FileLocation(FixtureText(path)); }

struct Report {
    enum Kind { Succeeded, Failed, Interrupted } kind;
    DownloadRequestTarget target;
    std::string error;
};

class RecordingReports : public DownloadPluginReports {
public:
    void DownloadSuccessful(const DownloadRequestTarget& target) override
    {
        reports.push_back({Report::Succeeded, target, ""});
    }
    void DownloadFailed(const DownloadRequestTarget& target, const DownloadError& error) override
    {
        EXPECT_EQ(error.code, DownloadError::Generic);
        reports.push_back({Report::Failed, target, FixtureString(error.message.Ref())});
    }
    void DownloadInterrupted(const DownloadRequestTarget& target) override
    {
        reports.push_back({Report::Interrupted, target, ""});
    }
    std::vector<Report> reports;
};

inline URL Url(const std::string& text) { return URL(FixtureText(text)); }

inline DownloadRequestTarget Indexed(uint32_t index, const std::string& url)
{
    return DownloadRequestTarget::Indexed(5, index, Url(url), NullOr<OpenSSLHashValue>(), NullOr<uint64_t>());
}

// The suite's root; KIV_ROOT for the whole test program is its folder "kiv root" (a blank in every temporary
// path), set before anything makes a temporary file.
inline downloadtest::TestDownloadSettings& SuiteRoot()
{
    static downloadtest::TestDownloadSettings root;
    static const bool set = ::setenv("KIV_ROOT", root.Path("kiv root").c_str(), 1) == 0;
    (void)set;
    return root;
}

}  // namespace plugintest
