// Spool files a killed relay left: removed when their process has ended, kept while it lives.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/server/loop/CollectedBody.h"

namespace {

pid_t EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(CollectedBodySpool, FilesOfEndedProcessesGoAndEveryOtherFileStays)
{
    char pattern[] = "/tmp/kiv-spool-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path directory(pattern);
    const std::string ended = std::to_string(EndedProcess());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    const std::vector<std::string> gone = {"KIVRelay-body-" + ended + "-0", "KIVRelay-body-" + ended + "-17"};
    const std::vector<std::string> kept = {"KIVRelay-body-" + self + "-3", "KIVRelay-body-" + parent + "-0",
                                           "KIVRelay-body--0", "KIVRelay-body-x-1", "KIVRelay-body-" + ended,
                                           "other-" + ended + "-0"};
    for (const auto& names : {gone, kept})
        for (const std::string& name : names) std::ofstream(directory / name) << "body";

    CollectedBody::RemoveSpoolsOfEndedProcesses(directory.string());

    for (const std::string& name : gone) EXPECT_FALSE(std::filesystem::exists(directory / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(directory / name)) << name;
    CollectedBody::RemoveSpoolsOfEndedProcesses((directory / "missing").string());  // no folder: nothing to do
    std::filesystem::remove_all(directory);
}

}  // namespace
