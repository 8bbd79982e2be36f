#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "platform/TemporaryFiles.h"

using namespace filetest;

// Threads that reach the temporary directory for the first time together get one location, and the unique
// makers never hand two of them the same name.
TEST(TemporaryFilesThreads, OneDirectoryDistinctNames)
{
    TempDir root;
    setenv("KIV_ROOT", root.Path().c_str(), 1);
    constexpr int kThreads = 8;
    constexpr int kEach = 20;
    std::vector<const FileLocation*> directories(kThreads);
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            directories[t] = &TemporaryFileDirLocation();
            for (int i = 0; i < kEach; ++i) {
                names[t].push_back(PathOf(CreateUniqueFileLocation(U8("mt"))));
                names[t].push_back(PathOf(LocationForTemporaryFile()));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(directories[t], directories[0]);
        all.insert(names[t].begin(), names[t].end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach * 2));
    EXPECT_EQ(PathOf(*directories[0]), root.Path() + "/var/tmp");
    unsetenv("KIV_ROOT");
}
