// The open-file cache over real files: a descriptor is given out again only while young and while its file still
// has its name (removed or renamed over: opened afresh; rewritten in place: read as it is now), the oldest goes
// when full, and a descriptor stays open exactly as long as something holds it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../ServerFixture.h"
#include "http/server/static/OpenFileCache.h"

namespace {

const TimeInterval cValid(1000000);

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::string ReadAll(int fd)
{
    char bytes[256];
    const ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
    return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : std::string();
}

class OpenFileCacheTest : public ::testing::Test {
protected:
    int Open(const std::string& name) const { return ::open((dir.Path() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC); }
    // Opens the file and gives it to the cache, as the pool does after its own open.
    OpenFileCache::Handle Opened(OpenFileCache& cache, const std::string& name, TimeMark now) const
    {
        const int fd = Open(name);
        EXPECT_GE(fd, 0) << name;
        return cache.Add(name, fd, now);
    }

    TempDir dir;
    struct stat64 status {};
};

TEST_F(OpenFileCacheTest, ADescriptorIsGivenOutAgainOnlyWhileItsFileKeepsItsNameAndItIsYoung)
{
    struct Case {
        const char* what;
        // Done to the file after it was opened and kept.
        void (*change)(const std::string& path);
        TimeInterval later;
        bool kept;
        const char* content;  // what the kept descriptor reads, when kept
    } cases[] = {
        {"unchanged", [](const std::string&) {}, TimeInterval(0), true, "first"},
        {"unchanged, just before its time is up", [](const std::string&) {}, TimeInterval(999999), true, "first"},
        {"unchanged, its time up", [](const std::string&) {}, cValid, false, nullptr},
        {"rewritten in place",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
             ASSERT_EQ(::write(fd, "second!", 7), 7);
             ::close(fd);
         },
         TimeInterval(0), true, "second!"},
        {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, TimeInterval(0), false,
         nullptr},
        {"renamed over",
         [](const std::string& path) {
             const std::string other = path + ".new";
             const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             ASSERT_EQ(::write(fd, "other", 5), 5);
             ::close(fd);
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         },
         TimeInterval(0), false, nullptr},
    };
    for (const Case& c : cases) {
        const std::string name = "f.txt";
        const std::string path = dir.Write(name, "first");
        OpenFileCache cache(4, cValid);
        const TimeMark start(5000000);
        int fd;
        {
            const OpenFileCache::Handle added = Opened(cache, name, start);
            fd = added->descriptor;
        }
        c.change(path);
        const OpenFileCache::Handle found = cache.Find(name, start + c.later, status);
        EXPECT_EQ(found != nullptr, c.kept) << c.what;
        if (found && c.kept) {
            EXPECT_EQ(found->descriptor, fd) << c.what;
            EXPECT_EQ(ReadAll(found->descriptor), c.content) << c.what;
            EXPECT_EQ(status.st_size, static_cast<off_t>(std::string(c.content).size())) << c.what;
        } else if (!found) {
            // Dropped, and closed: nothing else held it.
            EXPECT_TRUE(cache.IsEmpty()) << c.what;
            EXPECT_FALSE(IsOpen(fd)) << c.what;
            EXPECT_EQ(cache.Find(name, start, status), nullptr) << c.what;
        }
        ::unlink(path.c_str());
    }
}

TEST_F(OpenFileCacheTest, TheOldestGoesWhenFullAndADescriptorLivesAsLongAsItsLastHolder)
{
    for (const char* name : {"a", "b", "c"}) dir.Write(name, name);
    OpenFileCache cache(2, cValid);
    const TimeMark start(1000);
    // An answer still reading the first file when it leaves the cache.
    const OpenFileCache::Handle reading = Opened(cache, "a", start);
    const int b = Opened(cache, "b", start + TimeInterval(10))->descriptor;
    const int c = Opened(cache, "c", start + TimeInterval(20))->descriptor;
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_EQ(cache.Find("a", start + TimeInterval(30), status), nullptr);
    ASSERT_NE(cache.Find("b", start + TimeInterval(30), status), nullptr);
    ASSERT_NE(cache.Find("c", start + TimeInterval(30), status), nullptr);
    EXPECT_TRUE(IsOpen(reading->descriptor));
    EXPECT_EQ(ReadAll(reading->descriptor), "a");

    // The entries expire in the order they were opened; the next expiry is the oldest kept one's.
    EXPECT_EQ(cache.NextExpiry(), start + TimeInterval(10) + cValid);
    cache.Expire(start + TimeInterval(10) + cValid);
    EXPECT_FALSE(IsOpen(b));
    EXPECT_TRUE(IsOpen(c));
    EXPECT_EQ(cache.NextExpiry(), start + TimeInterval(20) + cValid);
    cache.Expire(start + TimeInterval(20) + cValid);
    EXPECT_TRUE(cache.IsEmpty());
    EXPECT_FALSE(IsOpen(c));

    // The same path given again replaces its entry: one descriptor kept for it, the old one closed.
    const int first = Opened(cache, "b", start)->descriptor;
    const int second = Opened(cache, "b", start + TimeInterval(1))->descriptor;
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Find("b", start + TimeInterval(2), status)->descriptor, second);
    EXPECT_NE(first, second);
    EXPECT_FALSE(IsOpen(first));

    // Without room at all nothing is kept, and the handle still owns its descriptor.
    OpenFileCache none(0, cValid);
    OpenFileCache::Handle only = Opened(none, "c", start);
    const int fd = only->descriptor;
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_TRUE(IsOpen(fd));
    only.reset();
    EXPECT_FALSE(IsOpen(fd));
}

}  // namespace
