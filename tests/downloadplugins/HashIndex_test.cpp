// The hash index over real index files: lookups by both digests and by URL, reloads on a changed
// modification time, the trigger file and its bounded wait (an indexer thread of the test removes it), and
// the files the index refuses to trust.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLInitialization.h"
#include "downloadplugins/HashIndex.h"
#include "formats/XercesInitialization.h"
#include "platform/FileOperations.h"
#include "tests/downloadplugins/DownloadPluginTestSupport.h"

using namespace plugintest;

namespace {

// Runs the hash index against real XML files, digests and file modes in a test folder. The options
// class points the index at that folder and lets a test switch lookups and the wait time between
// calls. A test writes an index file with a chosen modification time, looks up a digest or URL,
// and then checks the result, the loaded map and whether a trigger file appeared. Rewrites use a
// new modification time so that the same index object reads the file again.
class Options : public HashIndexOptions {
public:
    explicit Options(const downloadtest::TestDownloadSettings& root) : root(root) {}
    FileLocation GetHashIndexPath() const override { return Loc(root.Path("index/hashes.xml")); }
    FileLocation GetUrlIndexPath() const override { return Loc(root.Path("index/urls.xml")); }
    FileLocation GetIndexerTriggerPath() const override { return Loc(root.Path("index/trigger")); }
    uint32_t GetIndexerWaitTime() const override { return waitTime; }
    bool GetHasHashIndex() const override
    {
        // Counted even though the getter is const, so a test can tell how often the index consults
        // its settings.
        ++reads;
        return hashes;
    }
    bool GetHasUrlIndex() const override
    {
        ++reads;
        return urls;
    }
    // Held by reference: the settings must outlive this object.
    const downloadtest::TestDownloadSettings& root;
    mutable int reads = 0;  // of the two settings above
    uint32_t waitTime = 32;
    bool hashes = true;
    bool urls = true;
};

// Hashes the bytes on disk at the time of the call, so a test that wants the digest of the old
// content must take it before rewriting the file.
OpenSSLHashValue Digest(const std::string& path, int32_t nid)
{
    return HashFile(Loc(path), GetEVP_MD(nid), 0);
}

class HashIndexTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        InitializeOpenSSL(false);
        // Held by pointer so that the suite's teardown decides when Xerces is released, after the
        // tests and their indexes are gone.
        xerces = new OwnedFunctionInvocation<DisposeByTerminate>(InitializeXerces());
    }
    static void TearDownTestSuite() { delete xerces; }
    void SetUp() override
    {
        SuiteRoot();
        // The chmod that follows sets the mode whatever the umask is; a folder that others may
        // write would get no trigger file.
        CreateDirectoryTree(Loc(settings.Path("index")));
        ::chmod(settings.Path("index").c_str(), 0755);
        // The space in the name checks that the text of an entry is taken whole as a path.
        file = settings.Path("data/some file.bin");
        CreateDirectoryTree(Loc(settings.Path("data")));
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // a test hashes the file.
        std::ofstream(file) << "the indexed bytes";
    }
    // Writes an index file with the given modification time (seconds).
    void WriteIndex(const std::string& name, const std::string& body, time_t mtime)
    {
        const std::string path = settings.Path("index/" + name);
        // The stream must be closed before utime runs, or its late write would replace the chosen
        // modification time. Mode 0644 matters as well, since an index that others may write is
        // refused.
        std::ofstream(path) << "<index>" << body << "</index>";
        ::chmod(path.c_str(), 0644);
        const utimbuf times{mtime, mtime};
        ::utime(path.c_str(), &times);
    }
    // An empty digest leaves its attribute out altogether. The path goes in unescaped, so it must
    // hold no XML markup characters.
    std::string Entry(const std::string& sha1, const std::string& sha256, const std::string& path)
    {
        return "<file" + (sha1.empty() ? "" : " sha1=\"" + sha1 + "\"") +
               (sha256.empty() ? "" : " sha256=\"" + sha256 + "\"") + ">" + path + "</file>";
    }
    std::string Trigger() const { return settings.Path("index/trigger"); }

    static OwnedFunctionInvocation<DisposeByTerminate>* xerces;
    downloadtest::TestDownloadSettings settings;
    // Declared after settings, which it refers to and which must be constructed first.
    Options options{settings};
    // Unset unless a test sets it; once set, it cuts short the wait for the indexer.
    UnixPlatform::Event stop;
    std::string file;
};

OwnedFunctionInvocation<DisposeByTerminate>* HashIndexTest::xerces = nullptr;

TEST_F(HashIndexTest, BothDigestsOfAnEntryFindItsFile)
{
    const OpenSSLHashValue sha1 = Digest(file, kNID_sha1);
    const OpenSSLHashValue sha256 = Digest(file, kNID_sha256);
    std::string upper = sha256.AsHexString();
    // The cast to unsigned char is needed because toupper is undefined for negative values. The
    // upper-case digest shows that the case of the hex digits does not matter.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first entry has no digest at all. It is passed over without spoiling the rest of the
    // file, unlike a malformed digest.
    WriteIndex("hashes.xml", Entry("", "", "/nowhere") + Entry(sha1.AsHexString(), upper, file), 1000000);
    HashIndex index(options, stop);
    for (const OpenSSLHashValue& hash : {sha1, sha256}) {
        const NullOr<FileLocation> found = index.GetHash(hash);
        ASSERT_FALSE(found.IsNull());
        EXPECT_EQ(FixtureString(found.Value().PathRef()), file);
    }
    // One entry with two digests gives two keys, and the entry without digests gives none.
    EXPECT_EQ(index.HashMap().size(), 2u);
    EXPECT_FALSE(Exists(Trigger())) << "hits ask the indexer for nothing";
}

TEST_F(HashIndexTest, DisabledLookupsReadNothing)
{
    options.hashes = false;
    options.urls = false;
    // Both entries would match if they were read, so the null results below come from the settings
    // alone.
    WriteIndex("hashes.xml", Entry(Digest(file, kNID_sha1).AsHexString(), "", file), 1000000);
    WriteIndex("urls.xml", "<f url=\"http://h/x\">" + file + "</f>", 1000000);
    HashIndex index(options, stop);
    EXPECT_TRUE(index.GetHash(Digest(file, kNID_sha1)).IsNull());
    EXPECT_TRUE(index.GetURL(Url("http://h/x")).IsNull());
    EXPECT_TRUE(index.HashMap().empty());
    EXPECT_FALSE(Exists(Trigger()));
}

// Whether each index is used is read at every lookup, pass or no pass: a change shows at the next one.
TEST_F(HashIndexTest, TheSettingsAreReadAtEveryLookup)
{
    WriteIndex("hashes.xml", Entry(Digest(file, kNID_sha1).AsHexString(), "", file), 1000000);
    WriteIndex("urls.xml", "<f url=\"http://h/x\">" + file + "</f>", 1000000);
    HashIndex index(options, stop);
    index.NewPass();
    for (int target = 0; target < 10; ++target) {
        EXPECT_FALSE(index.GetHash(Digest(file, kNID_sha1)).IsNull());
        EXPECT_FALSE(index.GetURL(Url("http://h/x")).IsNull());
    }
    // Ten rounds of one hash and one URL lookup, each reading a setting once, give 20.
    EXPECT_EQ(options.reads, 2 * 10);
    // Changed without a call to NewPass, so a setting remembered for the pass would show up as a
    // wrong result.
    options.hashes = false;
    EXPECT_TRUE(index.GetHash(Digest(file, kNID_sha1)).IsNull()) << "within the pass";
    EXPECT_FALSE(index.GetURL(Url("http://h/x")).IsNull());
    options.urls = false;
    EXPECT_TRUE(index.GetURL(Url("http://h/x")).IsNull());
    options.hashes = true;
    EXPECT_FALSE(index.GetHash(Digest(file, kNID_sha1)).IsNull());
    EXPECT_FALSE(Exists(Trigger()));
}

TEST_F(HashIndexTest, AChangedFileAsksTheIndexerWaitsAndRereadsTheIndex)
{
    // Taken before the file changes, so the index goes on naming a digest that the file no longer
    // has.
    const OpenSSLHashValue sha1 = Digest(file, kNID_sha1);
    WriteIndex("hashes.xml", Entry(sha1.AsHexString(), "", file), 1000000);
    std::ofstream(file) << "changed since indexing";
    std::atomic<bool> seen{false};
    std::atomic<bool> done{false};
    // Needs no atomic: the indexer thread writes it and the test reads it only after the join.
    mode_t mode = 0;
    // The indexer: rewrites the index (still naming the changed file) and removes the trigger.
    std::thread indexer([&] {
        while (!done) {
            struct stat info {};
            if (::stat(Trigger().c_str(), &info) == 0) {
                // The mask drops the file type bits and keeps the permissions.
                mode = info.st_mode & 07777;
                seen = true;
                // The index is rewritten before the trigger goes away, because the removal is what
                // ends the wait. The other order could let the lookup reread the old index. The
                // later modification time marks the file as changed.
                WriteIndex("hashes.xml", Entry(sha1.AsHexString(), "", file), 2000000);
                ::unlink(Trigger().c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    HashIndex index(options, stop);
    // Null even after the reread, since the new index still gives the old digest for the changed
    // file.
    EXPECT_TRUE(index.GetHash(sha1).IsNull());
    // Ends the polling if no trigger ever appeared, so that the join cannot hang.
    done = true;
    indexer.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(mode, 0644u);
    EXPECT_FALSE(Exists(Trigger()));
    EXPECT_EQ(index.HashMap().size(), 1u) << "the rewritten index was read";
}

TEST_F(HashIndexTest, NoWaitTimeOrASetStopEventReturnsRightAfterTheTrigger)
{
    HashIndex index(options, stop);
    const auto started = std::chrono::steady_clock::now();
    options.waitTime = 0;
    index.TriggerHashUpdate();
    EXPECT_TRUE(Exists(Trigger()));
    // Waiting on would take over two hours (1 + 2 + ... + 4096 s), far beyond the bound below, which is
    // itself far above the milliseconds that the work takes.
    options.waitTime = 4096;
    // Set before the call, so the wait is cut short from its start.
    stop.SetEvent();
    // Old content in the trigger makes it visible below that the file was created anew and not
    // just left in place.
    std::ofstream(Trigger()) << "stale";
    index.TriggerHashUpdate();
    EXPECT_EQ(ReadAll(Trigger()), "") << "re-created empty";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300));
}

TEST_F(HashIndexTest, URLEntriesAndAnEntryWithoutURLEmptiesTheMap)
{
    // The second entry is well formed but names a missing file, so it fails by itself and leaves
    // the first one usable.
    WriteIndex("urls.xml", "<f url=\"http://h/x\">" + file + "</f><f url=\"http://h/y\">/no/such</f>", 1000000);
    HashIndex index(options, stop);
    ASSERT_FALSE(index.GetURL(Url("http://h/x")).IsNull());
    EXPECT_EQ(FixtureString(index.GetURL(Url("http://h/x")).Value().PathRef()), file);
    EXPECT_TRUE(index.GetURL(Url("http://h/y")).IsNull()) << "not a regular file";
    // The modification time is one second older than before, so a "newer than" test would miss
    // this rewrite. The entry without a URL costs the valid one beside it too.
    WriteIndex("urls.xml", "<f url=\"http://h/x\">" + file + "</f><f>" + file + "</f>", 999999);
    EXPECT_TRUE(index.GetURL(Url("http://h/x")).IsNull()) << "an older modification time is read too";
    EXPECT_TRUE(index.URLMap().empty());
    ::unlink(settings.Path("index/urls.xml").c_str());
    // A missing index file gives a plain miss, not an error.
    EXPECT_TRUE(index.GetURL(Url("http://h/x")).IsNull());
}

TEST_F(HashIndexTest, UntrustedIndexFilesEntriesAndTriggerFoldersAreNotUsed)
{
    const OpenSSLHashValue sha1 = Digest(file, kNID_sha1);
    // No indexer runs in this test, so with a wait time the misses below would wait in vain for
    // the trigger to be removed.
    options.waitTime = 0;
    // Odd digits make the whole file unusable.
    WriteIndex("hashes.xml", Entry(sha1.AsHexString(), "", file) + Entry("abc", "", file), 1000000);
    HashIndex index(options, stop);
    EXPECT_TRUE(index.GetHash(sha1).IsNull());
    EXPECT_TRUE(index.HashMap().empty());
    // An index others may write.
    WriteIndex("hashes.xml", Entry(sha1.AsHexString(), "", file), 1000001);
    ::chmod(settings.Path("index/hashes.xml").c_str(), 0666);
    // The entry itself is valid and the file is new to the index; the mode 0666 alone causes the
    // miss.
    EXPECT_TRUE(index.GetHash(sha1).IsNull());
    // A link as entry.
    const std::string link = settings.Path("data/link");
    // The link leads to the file with the right digest, so a check of the content alone would
    // accept it.
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    WriteIndex("hashes.xml", Entry(sha1.AsHexString(), "", link), 1000002);
    EXPECT_TRUE(index.GetHash(sha1).IsNull());
    WriteIndex("hashes.xml", Entry(sha1.AsHexString(), "", file), 1000003);
    // The same index object finds the entry again once the file is in order, so earlier refusals
    // do not stick.
    EXPECT_FALSE(index.GetHash(sha1).IsNull());
    // A trigger folder others may write gets no trigger.
    ::unlink(Trigger().c_str());
    ::chmod(settings.Path("index").c_str(), 0777);
    index.TriggerHashUpdate();
    // The old trigger was removed above, so its absence shows that this call created none.
    EXPECT_FALSE(Exists(Trigger()));
}

}  // namespace
