// The mailbox state's clean-up, its recovery from damaged files and its handling of the parent's mailbox
// notifications, on a real store and real files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "MailboxTestSupport.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"
#include "platform/FileOperations.h"

using namespace mailboxtest;

namespace {

const Instant kEpoch(1796083200LL * 1000000);
const std::string kA = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";  // referenced by computer 1
const std::string kB = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";  // referenced only by computer 2, gone
const std::string kC = "c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3c3";  // referenced by nobody
const std::string kD = "d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4";

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The store fails the walk's stop test after the given number of file look-ups, as a stop set mid-walk would.
class StoppingStore : public RelayMailboxDatabase {
public:
    StoppingStore(const FileLocation& base, UnixPlatform::Event& stop) : RelayMailboxDatabase(base), m_stop(stop) {}
    bool IsFileReferenced(const OpenSSLHashValue& sha1) override
    {
        if (++lookups == stopAfter)
            m_stop.SetEvent();
        return RelayMailboxDatabase::IsFileReferenced(sha1);
    }
    int lookups = 0;
    int stopAfter = -1;

private:
    UnixPlatform::Event& m_stop;
};

struct Fixture {
    explicit Fixture(std::set<uint64_t> descendants) : registrations(std::move(descendants))
    {
        MailboxResponse held{NullOr<Instant>(kEpoch)};
        held.files = {{1, MailboxFile(1, SHA1(kA), {})}, {2, MailboxFile(2, SHA1(kB), {})}};
        held.computers.emplace_back(1, Version({2}), kEpoch, Bytes("s"), 64, 4,
                                    std::vector<MailboxFileReference>{{1, Bytes("e")}});
        held.computers.emplace_back(2, Version({2}), kEpoch, Bytes("s"), 64, 5,
                                    std::vector<MailboxFileReference>{{2, Bytes("e")}});
        store.Commit(held);
        state.TakeWork();
    }
    std::string FileOf(const std::string& hex) const { return Str(MailboxFileLocation(base, SHA1(hex)).PathRef()); }
    std::string Put(const std::string& path)
    {
        CreateDirectoryTree(FileLocation(Ref(path)).Parent());
        WriteFile(path, "bytes");
        return path;
    }
    std::string FilesDir() const { return Str(MailboxFileDirectory(base).PathRef()); }

    TemporaryDirectory dir;
    FileLocation base{Ref(dir.File("mailbox"))};
    UnixPlatform::Event stop;
    StoppingStore store{base, stop};
    Descendants registrations;
    MailboxState state{base, store, registrations};
};

}  // namespace

TEST(MailboxCleanup, DeletesWhatNoRegisteredComputerNeedsAndKeepsTheRest)
{
    Fixture f({1});
    const std::string a = f.Put(f.FileOf(kA));
    const std::string kept[] = {a, f.Put(a + ".decrypted"), f.Put(a + ".decryptedYWF")};
    TemporaryDirectory outside;
    const std::string target = f.Put(outside.File("target"));
    const std::string inLinkedDir = f.Put(outside.File("dir/" + kA));
    const std::string gone[] = {
        f.Put(f.FileOf(kB)),                    // its only mailbox is deleted by the same clean-up
        f.Put(f.FileOf(kC)),                    // referenced by nobody
        f.Put(f.FileOf(kC) + ".decrypted"),     // the copy of an unreferenced file
        f.Put(f.FilesDir() + "/a1/a1/not-hex"), // a name that is no SHA-1
        f.Put(f.FilesDir() + "/a1/a1/.hidden"),
        f.FilesDir() + "/a1/a1/" + kD,          // a link to a file outside: only the link goes
        f.FilesDir() + "/zz",                   // a link to a directory outside: never walked into
        f.FilesDir() + "/c3",                   // emptied by the sweep
        f.FilesDir() + "/b2",
    };
    ASSERT_EQ(::symlink(target.c_str(), gone[5].c_str()), 0);
    ASSERT_EQ(::symlink(outside.File("dir").c_str(), gone[6].c_str()), 0);

    f.state.GarbageCollect(f.stop);

    for (const std::string& path : kept)
        EXPECT_TRUE(Exists(path)) << path;
    for (const std::string& path : gone)
        EXPECT_FALSE(Exists(path)) << path;
    EXPECT_TRUE(Exists(target));
    EXPECT_TRUE(Exists(inLinkedDir));
    EXPECT_EQ(f.store.AllComputerIDs(), std::vector<uint64_t>{1});
    EXPECT_EQ(MailboxState::GarbageCollectFiles(f.stop, MailboxFileDirectory(f.base), f.store), 3u);

    // With nothing referenced, the file directory itself stays.
    f.store.Delete({1});
    EXPECT_EQ(MailboxState::GarbageCollectFiles(f.stop, MailboxFileDirectory(f.base), f.store), 0u);
    EXPECT_FALSE(Exists(kept[0]));
    EXPECT_TRUE(Exists(f.FilesDir()));
}

TEST(MailboxCleanup, AStopMidWalkDeletesNoDirectoryItCutShort)
{
    Fixture f({1, 2});
    const std::string c = f.Put(f.FileOf(kC));
    const std::string d = f.Put(f.FileOf(kD));  // in a directory walked after c's
    const std::string sameDir = f.Put(f.FilesDir() + "/c3/c3/" + kD);
    f.store.stopAfter = 1;  // the stop comes while c is looked at

    f.state.GarbageCollect(f.stop);

    EXPECT_FALSE(Exists(c));        // the entry being looked at when the stop came
    EXPECT_TRUE(Exists(sameDir));   // the rest of the walk is left
    EXPECT_TRUE(Exists(d));
    EXPECT_TRUE(Exists(f.FilesDir() + "/c3/c3"));
    EXPECT_EQ(f.store.lookups, 1);
}

TEST(MailboxCleanup, DamagedFilesAreDeletedOrTheirMailboxesGatheredAgain)
{
    Fixture f({1, 2});
    const std::string a = f.Put(f.FileOf(kA));
    const std::string c = f.Put(f.FileOf(kC));
    const std::string certificate4 = f.Put(Str(MailboxCertificateLocation(f.base, 4).PathRef()));
    const std::string certificate9 = f.Put(Str(MailboxCertificateLocation(f.base, 9).PathRef()));

    // Unreferenced: deleted; the file of computer 1 and its certificate name the same computer once.
    f.state.PollCorruptedMailboxes({SHA1(kC), SHA1(kA)}, {9, 4});
    EXPECT_FALSE(Exists(c));
    EXPECT_FALSE(Exists(certificate9));
    EXPECT_TRUE(Exists(a));  // the next gather replaces it, verifying what is on disk
    EXPECT_TRUE(Exists(certificate4));
    EXPECT_EQ(f.store.AllComputerIDs(), std::vector<uint64_t>{2});
    EXPECT_TRUE(f.state.QueueEvent().IsSet());
    const MailboxGatherWork work = f.state.TakeWork();
    EXPECT_EQ(work.computers, std::set<uint64_t>{1});
    EXPECT_TRUE(work.verifyExisting);

    // Nothing referenced: only deletions, nothing queued.
    f.Put(c);
    f.state.PollCorruptedMailboxes({SHA1(kC)}, {});
    EXPECT_FALSE(Exists(c));
    EXPECT_FALSE(f.state.QueueEvent().IsSet());
}

TEST(MailboxNotifications, NewerIncomparableOrUnknownVersionsAreQueued)
{
    Fixture f({1, 2, 3, 4, 5, 6});
    MailboxResponse more{NullOr<Instant>(kEpoch)};
    more.computers.emplace_back(3, Version({2, 1}), kEpoch);
    more.computers.emplace_back(4, Version({2, 2}), kEpoch);
    f.store.Commit(more);
    const struct {
        uint64_t id;
        ManyVersion announced;
        bool queued;
    } cases[] = {
        {1, Version({2}), false},    // equal
        {2, Version({1}), false},    // older
        {3, Version({1, 2}), true},  // incomparable with 2,1
        {4, Version({2, 3}), true},  // newer
        {5, Version({1}), true},     // no record here
        {7, Version({9}), false},    // not below this relay
    };
    std::vector<MailboxVersion> announced;
    std::set<uint64_t> queued;
    for (const auto& c : cases) {
        announced.emplace_back(c.id, c.announced);
        if (c.queued)
            queued.insert(c.id);
    }
    f.state.ProcessNotification(announced);
    f.state.ProcessNotification(announced);  // a second notice before the gather queues nothing twice
    EXPECT_TRUE(f.state.QueueEvent().IsSet());
    const MailboxGatherWork work = f.state.TakeWork();
    EXPECT_EQ(work.computers, queued);
    EXPECT_TRUE(work.pendingClientVersions.empty());

    f.state.ProcessNotification({{1, Version({2})}, {7, Version({1})}});
    EXPECT_FALSE(f.state.QueueEvent().IsSet());
    EXPECT_EQ(ProcessMailboxNotification({{1, Version({3})}, {2, Version({1})}}, {{2, Version({1})}}),
              (std::vector<uint64_t>{1}));
}
