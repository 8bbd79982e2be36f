#include "platform/DurableWrite.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/FileErrors.h"
#include "platform/FileReplacingDataSink.h"

using namespace filetest;
using Step = DurableWriteFaults::Step;

namespace {

std::vector<std::string> Entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The three ways in: bytes in memory, a descriptor writer, a secret. Each returns whether it reported success.
struct Writer {
    const char* name;
    std::function<bool(const std::string& path, const std::string& content)> write;
};

const Writer kWriters[] = {
    {"bytes",
     [](const std::string& path, const std::string& content) {
         try {
             ReplaceFileWhole(Loc(path), ConstData(content.data(), content.size()));
             return true;
         } catch (const FileIOError&) {
             return false;
         }
     }},
    {"descriptor",
     [](const std::string& path, const std::string& content) {
         return ReplaceFileWhole(path, [&](int fd) {
             return ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
         });
     }},
    {"secret",
     [](const std::string& path, const std::string& content) {
         SecretBytes secret;
         secret.bytes.assign(content.begin(), content.end());
         try {
             ReplaceSecretFileWhole(Loc(path), secret);
             return true;
         } catch (const FileIOError&) {
             return false;
         }
     }},
    // The posted reports' road: a stream into a temporary file, moved into place when it ends.
    {"sink",
     [](const std::string& path, const std::string& content) {
         FileReplacingDataSink sink;
         DataReceiver& in = sink(Loc(path), Loc(path));
         try {
             in.Start();
             in.Receive(ConstData(content.data(), content.size()));
             in.ReceiveEnd();
             return true;
         } catch (const FileIOError&) {
             return false;
         }
     }},
};

// Holds the first directory sync until `sharers` other writers wait for the next one, so that they share it
// (whatever the scheduler does), and lists the directory as each sync begins: what that sync makes durable.
// atSync runs as each begins, with its number from 0.
class SyncRecorder {
public:
    SyncRecorder(const std::string& directory, size_t sharers, std::function<void(size_t)> atSync = {})
    {
        DurableWriteFaults::BeforeDirectorySync([=](const std::string& synced) {
            if (synced != directory) return;
            if (first.exchange(false)) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (DurableWriteFaults::WaitingForDirectorySync(directory) < sharers &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (atSync) atSync(listings.size());
            listings.push_back(Entries(directory));
        });
    }
    ~SyncRecorder() { DurableWriteFaults::BeforeDirectorySync({}); }

    // Whether a sync among the first `completed` had the name in its directory when it began.
    bool Covered(const std::string& name, size_t completed)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < completed && i < listings.size(); ++i)
            if (std::find(listings[i].begin(), listings[i].end(), name) != listings[i].end()) return true;
        return false;
    }

private:
    std::atomic<bool> first{true};
    std::mutex mutex;
    std::vector<std::vector<std::string>> listings;
};

}  // namespace

// Each step failing in turn, through each way in: the failure is reported, no temporary file stays, and the name
// holds one whole file: the old one while the rename has not happened, the new one after it (a failed directory
// sync cannot take the rename back).
TEST(DurableWrite, EveryFailedStepIsReportedAndLeavesOneWholeFile)
{
    const struct {
        Step step;
        int code;
        bool renamed;
    } kCases[] = {
        {Step::Write, ENOSPC, false},
        {Step::Flush, EIO, false},
        {Step::Rename, EXDEV, false},
        {Step::DirectorySync, EIO, true},
    };
    const std::string oldContent(70000, 'o');
    const std::string newContent(90000, 'n');
    for (const Writer& writer : kWriters) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(writer.name) + ", step " + std::to_string(static_cast<int>(c.step)));
            TempDir dir;
            const std::string path = dir / "state.xml";
            WriteFile(path, oldContent);
            ::chmod(path.c_str(), 0600);

            DurableWriteFaults::FailNextAt(c.step, c.code);
            EXPECT_FALSE(writer.write(path, newContent));
            EXPECT_EQ(ReadFileBytes(path), c.renamed ? newContent : oldContent);
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.xml"});

            // The fault was used up: the next write goes through whole.
            EXPECT_TRUE(writer.write(path, newContent + "!"));
            EXPECT_EQ(ReadFileBytes(path), newContent + "!");
            EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.xml"});
        }
    }
}

// The error of the failed step reaches the caller: the exception's code, or errno for the descriptor form.
TEST(DurableWrite, TheFailedStepsCodeIsReported)
{
    TempDir dir;
    const std::string path = dir / "f";
    DurableWriteFaults::FailNextAt(Step::Write, ENOSPC);
    try {
        ReplaceFileWhole(Loc(path), ConstData("x", 1));
        ADD_FAILURE() << "no error";
    } catch (const FileIOError& e) {
        EXPECT_EQ(e.GetCode(), ENOSPC);
    }
    DurableWriteFaults::FailNextAt(Step::Flush, EIO);
    errno = 0;
    EXPECT_FALSE(ReplaceFileWhole(path, [](int fd) { return ::write(fd, "y", 1) == 1; }));
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(Exists(path));
}

// A new file gets the requested mode whatever the umask, and has it before a byte is written; a replaced file
// keeps its own unless told otherwise; a writer that fails leaves the old content and nothing else.
TEST(DurableWrite, ModesOfNewAndReplacedFiles)
{
    TempDir dir;
    const std::string fresh = dir / "fresh";
    const mode_t previousMask = ::umask(077);
    mode_t modeWhileWriting = 0;
    EXPECT_TRUE(ReplaceFileWhole(
        fresh,
        [&](int fd) {
            struct stat st;
            ::fstat(fd, &st);
            modeWhileWriting = st.st_mode & 07777;
            return ::write(fd, "x", 1) == 1;
        },
        DurableWriteOptions{0640, true, false}));
    ::umask(previousMask);
    EXPECT_EQ(modeWhileWriting, 0640u);
    EXPECT_EQ(ModeOf(fresh), 0640u);

    ASSERT_EQ(::chmod(fresh.c_str(), 0604), 0);
    EXPECT_TRUE(ReplaceFileWhole(fresh, [](int fd) { return ::write(fd, "yz", 2) == 2; },
                                 DurableWriteOptions{0640, true, false}));
    EXPECT_EQ(ModeOf(fresh), 0604u);
    EXPECT_EQ(ReadFileBytes(fresh), "yz");
    ReplaceFileWhole(Loc(fresh), ConstData("w", 1), DurableWriteOptions{0600, false, false});
    EXPECT_EQ(ModeOf(fresh), 0600u);

    EXPECT_FALSE(ReplaceFileWhole(fresh, [](int fd) { return ::write(fd, "partial", 7) < 0; }));
    EXPECT_EQ(ReadFileBytes(fresh), "w");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"fresh"});
}

// A secret is owner-only whatever the old file allowed, and its bytes are wiped once written or failed.
TEST(DurableWrite, ASecretIsOwnerOnlyAndItsBytesAreWiped)
{
    TempDir dir;
    const std::string path = dir / "key.pem";
    WriteFile(path, "old key");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    SecretBytes secret;
    const std::string key = "-----BEGIN PRIVATE KEY-----";
    secret.bytes.assign(key.begin(), key.end());
    const unsigned char* storage = secret.bytes.data();
    ReplaceSecretFileWhole(Loc(path), secret);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadFileBytes(path), key);
    EXPECT_TRUE(secret.bytes.empty());
    // The room is kept, so the wiped bytes are still the vector's to look at.
    EXPECT_EQ(secret.bytes.data(), storage);
    EXPECT_TRUE(std::all_of(storage, storage + key.size(), [](unsigned char b) { return b == 0; }));

    secret.bytes.assign(key.begin(), key.end());
    DurableWriteFaults::FailNextAt(Step::Write, ENOSPC);
    EXPECT_THROW(ReplaceSecretFileWhole(Loc(path), secret), FileIOError);
    EXPECT_TRUE(secret.bytes.empty());
    EXPECT_TRUE(std::all_of(storage, storage + key.size(), [](unsigned char b) { return b == 0; }));
}

// Only when absent: a file put there first is kept and the write fails as "exists"; with nothing there the
// whole file appears. No temporary file stays either way.
TEST(DurableWrite, OnlyWhenAbsentKeepsAFileAlreadyThere)
{
    TempDir dir;
    const std::string path = dir / "types.txt";
    const DurableWriteOptions once{0644, false, true};
    ReplaceFileWhole(Loc(path), ConstData("first", 5), once);
    EXPECT_EQ(ReadFileBytes(path), "first");
    try {
        ReplaceFileWhole(Loc(path), ConstData("second", 6), once);
        ADD_FAILURE() << "replaced";
    } catch (const FileIOError& e) {
        EXPECT_EQ(e.GetCode(), EEXIST);
    }
    EXPECT_EQ(ReadFileBytes(path), "first");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"types.txt"});
}

// A file finished elsewhere goes over the target whole; a failed directory sync is reported with it in place.
TEST(DurableWrite, MoveIntoPlaceReplacesAndReportsAFailedSync)
{
    TempDir dir;
    const std::string source = dir / "part";
    const std::string target = dir / "done";
    WriteFile(target, "old");
    WriteFile(source, "new");
    MoveIntoPlaceDurably(Loc(source), Loc(target));
    EXPECT_EQ(ReadFileBytes(target), "new");
    EXPECT_FALSE(Exists(source));

    WriteFile(source, "newer");
    DurableWriteFaults::FailNextAt(Step::DirectorySync, EIO);
    EXPECT_THROW(MoveIntoPlaceDurably(Loc(source), Loc(target)), FileIOError);
    EXPECT_EQ(ReadFileBytes(target), "newer");
}

// Eight writers into one directory, every way in: the seven that arrive while the first one's directory sync runs
// share the next one (two syncs, not eight), each file is forced once, and no writer returns before a sync that
// began with its file under its name has ended.
TEST(DurableWrite, ConcurrentWritersShareTheDirectorySync)
{
    constexpr size_t kCount = 8;
    TempDir dir;
    SyncRecorder recorder(dir.Path(), kCount - 1);
    const ForcedWriteCounts before = ForcedWrites();
    std::vector<int> results(kCount, -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "report" + std::to_string(i);
            const bool ok = kWriters[i % (sizeof kWriters / sizeof kWriters[0])].write(dir / name, name + " body");
            const size_t completed = ForcedWrites().directories - before.directories;
            results[i] = ok && recorder.Covered(name, completed) ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) thread.join();
    const ForcedWriteCounts after = ForcedWrites();

    EXPECT_EQ(results, std::vector<int>(kCount, 1));
    EXPECT_EQ(after.directories - before.directories, 2u);
    EXPECT_EQ(after.files - before.files, kCount);
    for (size_t i = 0; i < kCount; ++i) {
        const std::string name = "report" + std::to_string(i);
        EXPECT_EQ(ReadFileBytes(dir / name), name + " body");
    }
    EXPECT_EQ(Entries(dir.Path()).size(), kCount);
}

// A shared sync that fails is every sharer's failure: the writer alone in the first sync succeeds, the three that
// shared the failed one report it, each with its new file in place (the renames stand) and nothing else left.
TEST(DurableWrite, AFailedSharedSyncFailsEveryWriterItCovered)
{
    constexpr size_t kCount = 4;
    TempDir dir;
    SyncRecorder recorder(dir.Path(), kCount - 1, [](size_t sync) {
        if (sync == 1) DurableWriteFaults::FailNextAt(Step::DirectorySync, EIO);
    });
    std::atomic<int> succeeded{0}, failed{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "state" + std::to_string(i);
            const bool ok = kWriters[i % (sizeof kWriters / sizeof kWriters[0])].write(dir / name, name);
            ++(ok ? succeeded : failed);
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(failed.load(), 3);
    for (size_t i = 0; i < kCount; ++i) {
        const std::string name = "state" + std::to_string(i);
        EXPECT_EQ(ReadFileBytes(dir / name), name);
    }
    EXPECT_EQ(Entries(dir.Path()).size(), kCount);
    EXPECT_TRUE(kWriters[0].write(dir / "state0", "again"));
}
