// The download cache on a real folder and a real index database: schema check, moves, synchronisation with
// the folder, least-recently-used clean-up and the saved index.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <functional>
#include <memory>

#include "DownloadStateFixture.h"
#include "DownloadTestSupport.h"
#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadCache.h"
#include "logging/RecordingLogWriter.h"
#include "platform/FileErrors.h"
#include "platform/FileOperations.h"
#include "platform/SQLite.h"

using namespace downloadtest;

namespace {

const std::string cFilesStatement =
    "CREATE TABLE FILES(    Path         TEXT    NOT NULL,    SHA1         TEXT    NOT NULL,    SHA256       TEXT    "
    "NOT NULL,    Size         INTEGER NOT NULL,    LastIndexed  INTEGER NOT NULL,    LastAccessed INTEGER NOT NULL);";

class DownloadCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
    void SetUp() override { CreateDirectoryTree(settings.DownloadCacheLocation()); CreateDirectoryTree(settings.DownloadCacheDatabaseLocation().Parent()); }

    std::unique_ptr<DownloadCache> Make()
    {
        return std::make_unique<DownloadCache>(settings.DownloadCacheLocation(), settings.DownloadCacheDatabaseLocation(),
                                               limit, 86400 * TimeInterval::Second(), clock);
    }
    std::string Write(const std::string& relative, const std::string& content)
    {
        const std::string path = settings.Path(relative);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Schema()
    {
        return SQLite::DatabaseSchema(OpenSQLiteDatabase(settings.DownloadCacheDatabaseLocation(), TimeInterval::Second()));
    }
    MappedOpenSSLHashValue Hashes(const std::string& path)
    {
        return MappedOpenSSLHashValue(FileLocation(Ref(path)), NullOr<OpenSSLHashValue>());
    }
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

    TestDownloadSettings settings;
    ManualClock clock;
    uint64_t limit = 1000;
    const UnixPlatform::Event unset;
};

}  // namespace

TEST_F(DownloadCacheTest, NewDatabaseExactStatementOtherSchemaRecreated)
{
    Make();
    EXPECT_EQ(Schema(), cFilesStatement);

    {
        auto cache = Make();
        cache->AddToIndex(FileLocation(Ref(settings.Path("x"))), SHA1(1), SHA256(1), 5, Instant(1), Instant(2));
    }
    std::string oneBlankOff = cFilesStatement;
    oneBlankOff.replace(oneBlankOff.find("(    Path"), 9, "(   Path");
    {
        SQLite::AutoDatabase db = OpenSQLiteDatabase(settings.DownloadCacheDatabaseLocation(), TimeInterval::Second());
        SQLite::exec(db, "DROP TABLE FILES");
        SQLite::exec(db, oneBlankOff.c_str());
        SQLite::exec(db, "INSERT INTO FILES VALUES ('p', 'aa', 'bb', 1, 1, 1)");
    }
    ASSERT_EQ(Schema(), oneBlankOff);
    RecordingLogWriter writer({"critical"});
    {
        LoggingScope logging(writer);
        EXPECT_TRUE(Make()->AllIndexedFiles().empty());
    }
    ASSERT_EQ(writer.Lines().size(), 2u);
    EXPECT_EQ(writer.Lines()[0], "critical|DownloadCache: bad database schema:" + oneBlankOff);
    EXPECT_EQ(writer.Lines()[1], "critical|DownloadCache: deleting and re-initializing database");
    EXPECT_EQ(Schema(), cFilesStatement);
}

TEST_F(DownloadCacheTest, SavedIndexKeepsMicroseconds)
{
    const FileLocation path(Ref(settings.Path("downloads/sha1/f")));
    {
        auto cache = Make();
        cache->AddToIndex(path, SHA1(7), SHA256(7), 123, Instant(1800000000123457LL), Instant(-5));
    }
    auto cache = Make();
    const std::vector<DownloadCache::IndexedFile> files = cache->AllIndexedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, path);
    EXPECT_EQ(files[0].sha1, SHA1(7));
    EXPECT_EQ(files[0].sha256, SHA256(7));
    EXPECT_EQ(files[0].size, 123u);
    EXPECT_EQ(files[0].lastIndexed, Instant(1800000000123457LL));
    EXPECT_EQ(files[0].lastAccessed, Instant(-5));
    EXPECT_EQ(cache->Locations(SHA256(7)), std::set<FileLocation>{path});
}

TEST_F(DownloadCacheTest, MoveIntoCacheMovesThenIndexesUnderBothDigests)
{
    auto cache = Make();
    const std::string source = Write("incoming", "hello");
    const MappedOpenSSLHashValue hashes = Hashes(source);
    const std::string target = settings.Path("downloads/sha1/" + hashes.GetSHA1().AsHexString());

    EXPECT_THROW(cache->MoveIntoCache(FileLocation(Ref(settings.Path("missing"))), hashes), FileItemError);
    EXPECT_TRUE(cache->AllIndexedFiles().empty());
    // A move that fails leaves no entry naming a file that is not there.
    ::rename(settings.Path("downloads/sha1").c_str(), settings.Path("moved-away").c_str());
    EXPECT_ANY_THROW(cache->MoveIntoCache(FileLocation(Ref(source)), hashes));
    EXPECT_TRUE(cache->AllIndexedFiles().empty());
    ::rename(settings.Path("moved-away").c_str(), settings.Path("downloads/sha1").c_str());

    cache->MoveIntoCache(FileLocation(Ref(source)), hashes);
    EXPECT_FALSE(Exists(source));
    EXPECT_TRUE(cache->HasFile(hashes.GetSHA1()));
    EXPECT_TRUE(cache->HasFile(hashes.GetSHA256()));
    EXPECT_EQ(cache->GetFile(hashes.GetSHA256()).Value(), FileLocation(Ref(target)));
    EXPECT_EQ(cache->AllIndexedFiles().at(0).size, 5u);

    // A second copy of the same content replaces the file and the entry.
    Write("incoming", "hello");
    clock.Advance(TimeInterval::Second());
    cache->MoveIntoCache(FileLocation(Ref(source)), hashes);
    ASSERT_EQ(cache->AllIndexedFiles().size(), 1u);
    EXPECT_EQ(cache->AllIndexedFiles()[0].lastAccessed, clock.Now());

    // Deleted by hand: no longer there, until the next synchronisation drops the entry.
    ::unlink(target.c_str());
    EXPECT_FALSE(cache->HasFile(hashes.GetSHA1()));
    EXPECT_TRUE(cache->GetFile(hashes.GetSHA1()).IsNull());
    cache->Synchronize(unset);
    EXPECT_TRUE(cache->AllIndexedFiles().empty());
}

TEST_F(DownloadCacheTest, SynchronizeIndexesHandCopiedFilesAndFollowsChanges)
{
    auto cache = Make();
    const std::string copied = Write("downloads/sha1/by-hand", "abc");
    ::mkdir(settings.Path("downloads/sha1/sub").c_str(), 0700);
    const UnixPlatform::Event stop;
    const_cast<UnixPlatform::Event&>(stop).SetEvent();
    cache->Synchronize(stop);  // stopped before the first entry
    EXPECT_TRUE(cache->AllIndexedFiles().empty());

    cache->Synchronize(unset);
    const MappedOpenSSLHashValue abc = Hashes(copied);
    ASSERT_EQ(cache->AllIndexedFiles().size(), 1u);  // the subdirectory is passed over
    EXPECT_EQ(cache->GetFile(abc.GetSHA1()).Value(), FileLocation(Ref(copied)));

    Write("downloads/sha1/by-hand", "abcd");
    struct utimbuf times = {1000, 1000};
    ::utime(copied.c_str(), &times);
    cache->Synchronize(unset);
    EXPECT_FALSE(cache->HasFile(abc.GetSHA1()));
    EXPECT_TRUE(cache->Locations(abc.GetSHA256()).empty());
    EXPECT_TRUE(cache->HasFile(Hashes(copied).GetSHA256()));
}

TEST_F(DownloadCacheTest, CleanUpDeletesLeastRecentlyUsedButNothingUnderADayOld)
{
    limit = 300;
    auto cache = Make();
    const Instant now = clock.Now();
    const TimeInterval day = 86400 * TimeInterval::Second();
    // name, size, last accessed
    const struct {
        const char* name;
        uint64_t size;
        Instant accessed;
    } files[] = {{"a", 100, now - 3 * day}, {"b", 100, now - 5 * day}, {"c", 100, now - 2 * day},
                 {"d", 100, now - day + TimeInterval::Second()}};
    for (const auto& f : files) {
        const std::string path = Write(std::string("downloads/sha1/") + f.name, std::string(f.size, 'x'));
        cache->AddToIndex(FileLocation(Ref(path)), SHA1(f.name[0]), SHA256(f.name[0]), f.size, Instant(), f.accessed);
    }
    cache->GarbageCollect(unset);  // 400 > 300: the oldest, b, goes
    EXPECT_FALSE(Exists(settings.Path("downloads/sha1/b")));
    EXPECT_TRUE(Exists(settings.Path("downloads/sha1/a")));
    EXPECT_EQ(cache->AllIndexedFiles().size(), 3u);
    cache->GarbageCollect(unset);  // at the limit exactly: nothing
    EXPECT_EQ(cache->AllIndexedFiles().size(), 3u);

    limit = 0;
    auto strict = Make();  // loads the three saved by nobody yet: start from this object's own index
    cache->CommitToDatabase(unset);
    strict = Make();
    strict->GarbageCollect(unset);
    EXPECT_FALSE(Exists(settings.Path("downloads/sha1/a")));
    EXPECT_FALSE(Exists(settings.Path("downloads/sha1/c")));
    EXPECT_TRUE(Exists(settings.Path("downloads/sha1/d")));  // under a day old, though over the limit
    ASSERT_EQ(strict->AllIndexedFiles().size(), 1u);
}

// HasFiles answers as HasFile would, hash by hash, in the order asked: a second location under a hash is
// looked at when the first has gone.
TEST_F(DownloadCacheTest, HasFilesAnswersAsHasFileForEachHash)
{
    auto cache = Make();
    const std::string kept = Write("kept", "kept");
    const MappedOpenSSLHashValue keptHashes = Hashes(kept);
    cache->MoveIntoCache(FileLocation(Ref(kept)), keptHashes);
    const std::string gone = Write("gone", "gone");
    const MappedOpenSSLHashValue goneHashes = Hashes(gone);
    cache->MoveIntoCache(FileLocation(Ref(gone)), goneHashes);
    ::unlink(settings.Path("downloads/sha1/" + goneHashes.GetSHA1().AsHexString()).c_str());
    // The same content twice: once under its name, once copied in by hand; the first named is deleted.
    const std::string twice = Write("downloads/sha1/by-hand", "twice");
    const MappedOpenSSLHashValue twiceHashes = Hashes(twice);
    cache->Synchronize(unset);
    const std::string named = Write("named", "twice");
    cache->MoveIntoCache(FileLocation(Ref(named)), twiceHashes);
    ASSERT_EQ(cache->Locations(twiceHashes.GetSHA1()).size(), 2u);
    ::unlink(FixtureString(cache->Locations(twiceHashes.GetSHA1()).begin()->PathRef()).c_str());
    const MappedOpenSSLHashValue unknown = Hashes(Write("unknown", "never cached"));

    const std::vector<OpenSSLHashValue> asked = {keptHashes.GetSHA1(),  goneHashes.GetSHA1(), twiceHashes.GetSHA256(),
                                                 unknown.GetSHA1(),     keptHashes.GetSHA256(), goneHashes.GetSHA256(),
                                                 twiceHashes.GetSHA1()};
    const std::vector<bool> present = cache->HasFiles(asked);
    ASSERT_EQ(present.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(present[i], cache->HasFile(asked[i])) << i;
    EXPECT_EQ(present, (std::vector<bool>{true, false, true, false, true, false, true}));
    EXPECT_TRUE(cache->HasFiles({}).empty());
}

// Files in the cache folder are looked at by name from the folder; a file indexed elsewhere (below a folder
// inside it, or outside it altogether) is looked at by its whole path. Each answer follows the disk.
TEST_F(DownloadCacheTest, HasFilesFollowsTheDiskInAndOutsideTheFolder)
{
    auto cache = Make();
    CreateDirectoryTree(FileLocation(Ref(settings.Path("downloads/sha1/sub"))));
    // Right in the folder, below it, outside it.
    const std::string paths[] = {settings.Path("downloads/sha1/top"), settings.Path("downloads/sha1/sub/below"),
                                 settings.Path("outside")};
    constexpr int cFiles = 3;
    std::vector<OpenSSLHashValue> asked;
    for (int i = 0; i < cFiles; ++i) {
        std::ofstream(paths[i], std::ios::binary) << "file " << i;
        cache->AddToIndex(FileLocation(Ref(paths[i])), SHA1(i + 1), SHA256(i + 1), 6, Instant(1), Instant(1));
        asked.push_back(SHA1(i + 1));
        asked.push_back(SHA256(i + 1));
    }
    EXPECT_EQ(cache->HasFiles(asked), std::vector<bool>(2 * cFiles, true));
    for (int gone = 0; gone < cFiles; ++gone) {
        SCOPED_TRACE(paths[gone]);
        ASSERT_EQ(::unlink(paths[gone].c_str()), 0);
        std::vector<bool> want(2 * cFiles, true);
        for (int i = 0; i <= gone; ++i)
            want[2 * i] = want[2 * i + 1] = false;
        EXPECT_EQ(cache->HasFiles(asked), want);
    }
    // A name beyond ASCII right in the folder is looked at by its whole path in the local encoding, as HasFile
    // looks at it, whatever that encoding is.
    const std::string beyond = settings.Path("downloads/sha1/caf\xc3\xa9");
    std::ofstream(beyond, std::ios::binary) << "beyond";
    cache->AddToIndex(FileLocation(Ref(beyond)), SHA1(9), SHA256(9), 6, Instant(1), Instant(1));
    EXPECT_EQ(cache->HasFiles({SHA1(9)}), std::vector<bool>{cache->HasFile(SHA1(9))});
    ::unlink(beyond.c_str());
    EXPECT_EQ(cache->HasFiles({SHA1(9)}), std::vector<bool>{false});
    // A dangling link is an entry, as a stat that does not follow it finds it.
    ASSERT_EQ(::symlink(settings.Path("nowhere").c_str(), paths[0].c_str()), 0);
    EXPECT_EQ(cache->HasFiles({SHA1(1)}), std::vector<bool>{true});
}

// A file of the folder that a stat found is answered from the folder's watch until a change is reported under
// its name: a second post about the same files makes no stat, and every way a name can leave or come back by
// hand (deleted, moved away, put back, moved over, the whole folder deleted and made again) is seen by the very
// next question. Counted in stats, not timed.
TEST_F(DownloadCacheTest, HasFilesStatsOnlyWhatTheWatchHasNotSeenThere)
{
    auto cache = Make();
    constexpr int cFiles = 5;
    std::vector<std::string> paths;
    std::vector<OpenSSLHashValue> asked;
    for (int i = 0; i < cFiles; ++i) {
        paths.push_back(Write("downloads/sha1/file" + std::to_string(i), "content " + std::to_string(i)));
        cache->AddToIndex(FileLocation(Ref(paths.back())), SHA1(i + 1), SHA256(i + 1), 9, Instant(1), Instant(1));
        asked.push_back(SHA1(i + 1));
    }
    CacheFolderWatch probe(settings.Path("downloads/sha1"));
    if (!probe.Watching())
        GTEST_SKIP() << "no inotify watch on this system: every question stats, as the other tests show";

    std::vector<bool> all(cFiles, true);
    uint64_t before = cache->ExistenceChecks();
    EXPECT_EQ(cache->HasFiles(asked), all);
    EXPECT_EQ(cache->ExistenceChecks() - before, uint64_t(cFiles));
    before = cache->ExistenceChecks();
    EXPECT_EQ(cache->HasFiles(asked), all);
    EXPECT_EQ(cache->ExistenceChecks() - before, 0u);

    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<bool> want;
        uint64_t stats;  // of the question right after the change
    };
    const std::string away = settings.Path("away");
    const Case cases[] = {
        {"deleted by hand", [&] { ::unlink(paths[1].c_str()); }, {true, false, true, true, true}, 1},
        {"asked again: the missing one is looked at again", [] {}, {true, false, true, true, true}, 1},
        {"moved away", [&] { ::rename(paths[2].c_str(), away.c_str()); }, {true, false, false, true, true}, 2},
        {"moved back", [&] { ::rename(away.c_str(), paths[2].c_str()); }, {true, false, true, true, true}, 2},
        {"put back by hand", [&] { Write("downloads/sha1/file1", "content 1"); }, {true, true, true, true, true}, 1},
        {"moved over by another", [&] { ::rename(paths[3].c_str(), paths[4].c_str()); },
         {true, true, true, false, true}, 2},
        {"the folder deleted and made again",
         [&] {
             for (const std::string& path : paths)
                 ::unlink(path.c_str());
             ::rmdir(settings.Path("downloads/sha1").c_str());
             ::mkdir(settings.Path("downloads/sha1").c_str(), 0755);
             Write("downloads/sha1/file0", "content 0");
         },
         {true, false, false, false, false}, 5},
        // The new watch is made before the question's stats: what they found is kept.
        {"asked again after the watch was made anew", [] {}, {true, false, false, false, false}, 4},
        {"the folder's parent renamed away and made again",
         [&] {
             ::rename(settings.Path("downloads").c_str(), settings.Path("downloads.old").c_str());
             ::mkdir(settings.Path("downloads").c_str(), 0755);
             ::mkdir(settings.Path("downloads/sha1").c_str(), 0755);
             Write("downloads/sha1/file1", "content 1");
         },
         {false, true, false, false, false}, 5},
        {"settled", [] {}, {false, true, false, false, false}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        before = cache->ExistenceChecks();
        EXPECT_EQ(cache->HasFiles(asked), c.want);
        EXPECT_EQ(cache->ExistenceChecks() - before, c.stats);
    }
}

// The index's table of digests is open-addressed: digests whose first bytes agree share a run of slots, and a
// deletion moves the run's later entries back. Hundreds of such digests, some dropped from the index, some given
// a second location (a hand copy below the folder), some indexed again elsewhere: every answer is HasFile's and
// follows the index.
TEST_F(DownloadCacheTest, HasFilesFindsDigestsThatShareTheirFirstBytesThroughDeletionsAndMoves)
{
    auto cache = Make();
    CreateDirectoryTree(FileLocation(Ref(settings.Path("downloads/sha1/copies"))));
    constexpr int cFiles = 300;
    const auto digest = [](int i) {
        unsigned char bytes[20] = {0x5a, 0xa5};
        bytes[2] = static_cast<unsigned char>(i);
        bytes[3] = static_cast<unsigned char>(i >> 8);
        OpenSSLHashValue value(kNID_sha1);
        value.SetData(ConstData(bytes, bytes + sizeof bytes));
        return value;
    };
    std::vector<OpenSSLHashValue> asked;
    std::vector<std::string> paths;
    for (int i = 0; i < cFiles; ++i) {
        paths.push_back(Write("downloads/sha1/f" + std::to_string(i), "content " + std::to_string(i)));
        cache->AddToIndex(FileLocation(Ref(paths.back())), digest(i), SHA256(static_cast<unsigned char>(i)), 9,
                          Instant(1), Instant(1));
        asked.push_back(digest(i));
    }
    std::vector<bool> want(cFiles, true);
    for (int i = 0; i < cFiles; i += 3) {
        cache->DeleteFromIndex(FileLocation(Ref(paths[i])));
        want[i] = false;
    }
    for (int i = 1; i < cFiles; i += 7) {
        // A second location of the same digests, below the folder: the digest keeps both.
        const std::string copy = Write("downloads/sha1/copies/c" + std::to_string(i), "content " + std::to_string(i));
        cache->AddToIndex(FileLocation(Ref(copy)), digest(i), SHA256(static_cast<unsigned char>(i)), 9, Instant(1),
                          Instant(1));
        ::unlink(paths[i].c_str());  // found through the copy alone
        want[i] = true;
    }
    for (int i = 2; i < cFiles; i += 11) {
        // Indexed again under another file, the first one deleted: only the new one counts.
        const std::string moved = Write("downloads/sha1/m" + std::to_string(i), "content " + std::to_string(i));
        cache->DeleteFromIndex(FileLocation(Ref(paths[i])));
        cache->AddToIndex(FileLocation(Ref(moved)), digest(i), SHA256(static_cast<unsigned char>(i)), 9, Instant(1),
                          Instant(1));
        ::unlink(paths[i].c_str());
        want[i] = true;
    }
    asked.push_back(digest(cFiles));  // never indexed, in the same run
    want.push_back(false);
    // Twice: the second answers from the folder's watch where there is one.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::vector<bool> present = cache->HasFiles(asked);
        EXPECT_EQ(present, want);
        for (std::size_t i = 0; i < asked.size(); ++i)
            EXPECT_EQ(present[i], cache->HasFile(asked[i])) << i;
    }
}
