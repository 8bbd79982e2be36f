// The cache folder's watch under many asking threads while files are deleted and made again by hand: a stat
// that found a file just before its deletion must not leave the name taken as there, so once the changes
// stop every answer follows the disk again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "download/CacheFolderWatch.h"

namespace {

void RemoveFolder(const std::string& folder, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

bool There(const std::string& folder, const std::string& name) { return ::access((folder + "/" + name).c_str(), F_OK) == 0; }

// What HasFiles does with the watch: the names it knows, a look at the others, the found ones confirmed.
std::vector<bool> Ask(CacheFolderWatch& watch, const std::string& folder, const std::vector<std::string>& names)
{
    std::vector<std::string_view> asked;
    for (const std::string& name : names)
        asked.emplace_back(name);
    std::vector<bool> known;
    const uint64_t turn = watch.Known(asked, known);
    std::vector<bool> present(names.size());
    std::vector<std::string_view> found;
    for (std::size_t i = 0; i < names.size(); ++i) {
        present[i] = known[i] || There(folder, names[i]);
        if (present[i] && !known[i])
            found.push_back(asked[i]);
    }
    if (!found.empty())
        watch.Confirm(found, turn);
    return present;
}

}  // namespace

TEST(CacheFolderWatch, AnswersFollowTheDiskOnceHandDeletionsAmongManyAskersStop)
{
    char pattern[] = "/tmp/kivwatchXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    constexpr int cNames = 20;
    std::vector<std::string> names;
    for (int i = 0; i < cNames; ++i) {
        names.push_back("file" + std::to_string(i));
        std::ofstream(folder + "/" + names.back()) << i;
    }
    CacheFolderWatch watch(folder);
    if (!watch.Watching()) {
        RemoveFolder(folder, names);
        GTEST_SKIP() << "no inotify watch on this system";
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < 6; ++t)
        askers.emplace_back([&] {
            while (!stop)
                Ask(watch, folder, names);
        });
    for (int round = 0; round < 300; ++round) {
        const std::string& name = names[round % cNames];
        ::unlink((folder + "/" + name).c_str());
        std::this_thread::yield();
        std::ofstream(folder + "/" + name) << round;
    }
    // Every other file deleted last; the askers keep asking across the deletions.
    for (int i = 0; i < cNames; i += 2)
        ::unlink((folder + "/" + names[i]).c_str());
    stop = true;
    for (std::thread& asker : askers)
        asker.join();
    std::vector<bool> want(cNames);
    for (int i = 0; i < cNames; ++i)
        want[i] = i % 2 == 1;
    EXPECT_EQ(Ask(watch, folder, names), want);
    EXPECT_EQ(Ask(watch, folder, names), want);
    RemoveFolder(folder, names);
}
