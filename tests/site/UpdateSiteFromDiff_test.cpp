/*
 * Builds difference files byte by byte and checks how they turn an old site folder into a new one.
 * Record encodes one file, CompressedForm wraps the records, and the list filled by List decides
 * which results may appear and with what size, digest and time. Update runs the whole step,
 * including the carrying over of unchanged files, while other tests call ApplyDiffFile or
 * ExtractFiles directly. List must be called before the update that depends on it, and its entries
 * add up within a test.
 */
#include "site/UpdateSiteFromDiff.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SiteTestSupport.h"
#include "core/NoMoreData.h"
#include "crypto/OpenSSLInitialization.h"
#include "formats/FormatError.h"
#include "platform/FileErrors.h"
#include "platform/FileRetry.h"
#include "site/CompressedFileErrors.h"
#include "site/SiteFileTarget.h"
#include "text/time/TextToTime.h"

using namespace sitetest;

namespace {

// This time differs from listedTime on purpose, so that a file's modification time shows which of
// the two was applied.
const std::string recordTime = "Sun, 01 Mar 2026 10:00:00 +0000";
const Instant listedTime(Instant(TextToTime(U8("Tue, 15 Dec 2026 05:50:36 +0000"))));

UStringRef<UTF8> Ref(const std::string& s)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

std::string Record(const std::string& name, const std::string& content, char kind = '_')
{
    // The layout is the kind, the name length with its NUL, the name, the time length, the time,
    // the content size in four bytes with the lowest first, and the content. For "b.txt" with
    // "brand new" the lengths are 6, 31 and 9, so the record takes 1 + 1 + 6 + 1 + 31 + 4 + 9 = 53
    // bytes. One byte holds the name length, so a name may have at most 254 characters.
    std::string r(1, kind);
    r += static_cast<char>(name.size() + 1);
    r += name;
    r += '\0';
    r += static_cast<char>(recordTime.size());
    r += recordTime;
    const uint32_t n = static_cast<uint32_t>(content.size());
    for (int i = 0; i < 4; ++i)
        r += static_cast<char>(n >> (8 * i));
    return r + content;
}

// A name length of zero marks the end. A record with an empty name is different: its length is 1,
// for the NUL. The explicit count of 2 keeps the zero byte in the string.
const std::string endRecord("_\0", 2);

class UpdateSiteFromDiffTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }

    void SetUp() override
    {
        ::mkdir((dir / "old").c_str(), 0777);
        ::mkdir((dir / "new").c_str(), 0777);
    }

    // An entry listing the content with its sha256, as the openssl command computes it.
    void List(const std::string& name, const std::string& content)
    {
        // The scratch file lies beside the old and new folders, not in them, so it cannot be taken
        // for a site file.
        WriteBytes(dir / "digest-input", content);
        const std::string hex = OpensslDigestHex("sha256", dir / "digest-input");
        std::vector<OpenSSLHashValue> hashes{MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), Ref("sha256"))};
        list.AddItem(STDFileItem(U8("FILE"), URL(U8("http://h.example.test/f")), Ref(name), listedTime, content.size(),
                                 hashes, ManyVersion(), ManyVersion(), U8("")));
    }

    void Update(const std::string& records)
    {
        // The CRC field is simply zero; these tests do not depend on a matching checksum.
        WriteBytes(dir / "diff", CompressedForm(records, 0));
        UpdateSiteFromDiff(dir.Location("diff"), dir.Location("old"), dir.Location("new"), list);
    }

    std::vector<std::string> NewFolder() const
    {
        std::vector<std::string> names;
        // Only these names are looked for, and they are returned in this order. A test that
        // expects another file has to add its name here.
        for (const char* n : {"a.txt", "b.txt", "keep.txt", "resized.txt", "bad.txt", "extra.txt", "old-only.txt"})
            if (Exists(dir / ("new/" + std::string(n))))
                names.push_back(n);
        return names;
    }

    int64_t MTime(const std::string& name) const
    {
        struct stat st;
        EXPECT_EQ(::stat((dir / name).c_str(), &st), 0);
        return st.st_mtime;
    }

    TempDir dir;
    STDFileList list;
};

}  // namespace

TEST_F(UpdateSiteFromDiffTest, BuildsTheNewVersion)
{
    const std::string oldA = "0123456789abcdefghij";
    const std::string newA = "01234NEW" + oldA.substr(15, 5);  // copy 5, add "NEW", skip 10, copy 5
    // The old folder holds one file for each outcome: a.txt is the base of a difference, keep.txt
    // is carried over, resized.txt has 8 bytes where the list says 16, and old-only.txt is not
    // listed.
    WriteBytes(dir / "old/a.txt", oldA);
    WriteBytes(dir / "old/keep.txt", "unchanged");
    WriteBytes(dir / "old/resized.txt", "old size");
    WriteBytes(dir / "old/old-only.txt", "gone");
    List("a.txt", newA);
    List("b.txt", "brand new");
    List("keep.txt", "unchanged");
    List("resized.txt", "a different size");
    List("bad.txt", "what the list says");

    // The high half of a command byte is the operation and the low half the number of count bytes
    // that follow. 41 05 copies "01234", 11 03 adds "NEW", 21 0A skips "56789abcde" and 41 05
    // copies "fghij", which gives "01234NEWfghij".
    const std::string commands = std::string("\x41\x05\x11\x03NEW\x21\x0A\x41\x05", 11);
    // The folder prefix and the upper-case __DIF_ marker must both be removed to reach a.txt. The
    // record for bad.txt fails its listed digest, and extra.txt has no entry in the list, so
    // neither may appear.
    Update(Record("site/__DIF_a.txt", commands) + Record("b.txt", "brand new") + Record("bad.txt", "tampered") +
           Record("extra.txt", "not listed") + endRecord);

    EXPECT_EQ(NewFolder(), (std::vector<std::string>{"a.txt", "b.txt", "keep.txt"}));
    EXPECT_EQ(ReadBytes(dir / "new/a.txt"), newA);
    EXPECT_EQ(ReadBytes(dir / "new/b.txt"), "brand new");
    EXPECT_EQ(ReadBytes(dir / "new/keep.txt"), "unchanged");
    // The list's time, not the record's.
    for (const char* name : {"new/a.txt", "new/b.txt", "new/keep.txt"})
        EXPECT_EQ(MTime(name), listedTime.Microseconds() / 1000000) << name;
}

TEST_F(UpdateSiteFromDiffTest, OnlyTheEndRecordCarriesOverWhatMatchesInSize)
{
    WriteBytes(dir / "old/keep.txt", "unchanged");
    WriteBytes(dir / "old/resized.txt", "old size");
    // This file differs from its entry in size, 12 bytes against 9, and still has to stay as it
    // is: carrying over does not touch a name already present in the new folder.
    WriteBytes(dir / "new/b.txt", "already here");
    List("keep.txt", "unchanged");
    List("resized.txt", "a different size");
    List("b.txt", "brand new");
    Update(endRecord);
    EXPECT_EQ(NewFolder(), (std::vector<std::string>{"b.txt", "keep.txt"}));
    EXPECT_EQ(ReadBytes(dir / "new/b.txt"), "already here");
}

TEST_F(UpdateSiteFromDiffTest, UnchangedFileIsSharedOnlyWhenItsTimeAndModeAreTheListedOnes)
{
    const int64_t listedSeconds = listedTime.Microseconds() / 1000000;
    const mode_t mode = NewSiteFileMode();
    // Sharing means a hard link, so both names have one inode with a single time and mode. If
    // either differs from what the new file needs, a separate copy is required, because correcting
    // it through the link would alter the old version as well.
    struct Case {
        const char* name;
        int64_t oldSeconds;
        mode_t oldMode;
        bool shared;
    } cases[] = {
        {"same.txt", listedSeconds, mode, true},
        {"older.txt", listedSeconds - 60, mode, false},
        {"private.txt", listedSeconds, 0600, false},
        {"__maillist", listedSeconds, mode, false},  // the gather's own names are written in place
    };
    for (const Case& c : cases) {
        const std::string old = dir / ("old/" + std::string(c.name));
        WriteBytes(old, "unchanged");
        ASSERT_EQ(::chmod(old.c_str(), c.oldMode), 0);
        // The first element is the access time, left as it is, and the second the modification
        // time. This has to follow WriteBytes, since writing sets the modification time anew.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.oldSeconds), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
        List(c.name, "unchanged");
    }
    Update(endRecord);
    for (const Case& c : cases) {
        struct stat before {}, after {};
        ASSERT_EQ(::stat((dir / ("old/" + std::string(c.name))).c_str(), &before), 0) << c.name;
        ASSERT_EQ(::stat((dir / ("new/" + std::string(c.name))).c_str(), &after), 0) << c.name;
        EXPECT_EQ(before.st_ino == after.st_ino, c.shared) << c.name;
        // Either way the new file is the listed one, and the old one keeps its own time and mode.
        EXPECT_EQ(ReadBytes(dir / ("new/" + std::string(c.name))), "unchanged") << c.name;
        EXPECT_EQ(after.st_mtime, listedSeconds) << c.name;
        // The mask removes the file type and leaves the permission bits together with set-user-ID,
        // set-group-ID and sticky.
        EXPECT_EQ(after.st_mode & 07777, mode) << c.name;
        EXPECT_EQ(before.st_mtime, c.oldSeconds) << c.name;
        EXPECT_EQ(before.st_mode & 07777, c.oldMode) << c.name;
    }
    // The new version going away leaves the old one whole.
    ASSERT_EQ(::unlink((dir / "new/same.txt").c_str()), 0);
    EXPECT_EQ(ReadBytes(dir / "old/same.txt"), "unchanged");
}

TEST_F(UpdateSiteFromDiffTest, WrongDigestAndFailuresLeaveNoPartialFile)
{
    // Both contents are 13 bytes long, so the size agrees and only the digest can reject the file.
    List("a.txt", "right content");
    Update(Record("a.txt", "wrong content") + endRecord);
    EXPECT_FALSE(Exists(dir / "new/a.txt"));

    // Cut off inside a record: the update stops and the target does not appear.
    const std::string records = Record("a.txt", "right content") + endRecord;
    // Eight bytes cover the 2-byte end record and the last 6 bytes of the content, so "right c"
    // remains. The cut is made before compression: the zlib stream is complete and the shortage
    // shows up only while the record is read.
    WriteBytes(dir / "diff", CompressedForm(records.substr(0, records.size() - 8), 0));
    EXPECT_THROW(UpdateSiteFromDiff(dir.Location("diff"), dir.Location("old"), dir.Location("new"), list), NoMoreData);
    EXPECT_FALSE(Exists(dir / "new/a.txt"));
    // Nothing else was left beside it either.
    EXPECT_EQ(::rmdir((dir / "new").c_str()), 0);
}

TEST_F(UpdateSiteFromDiffTest, MalformedRecordsAndCommands)
{
    // The old file exists and the name is listed, so the difference rows reach their commands and
    // fail there.
    WriteBytes(dir / "old/a.txt", "0123456789");
    List("a.txt", "x");
    // Counts are stored with the lowest byte first, so 44 00 00 00 80 asks for 0x80000000, one
    // above the limit. In the last row the literal is split because "ab" would otherwise be read
    // as more hex digits of the escape before it.
    struct Case {
        std::string records;
        const char* why;
    } cases[] = {
        {Record("a.txt", "x", '1') + endRecord, "kind 1"},
        {"2" + Record("a.txt", "x") + endRecord, "UTF-8 marker"},
        {Record("__dif_a.txt", std::string("\x15\x01", 2)) + endRecord, "five count bytes"},
        {Record("__dif_a.txt", std::string("\x31\x01", 2)) + endRecord, "unknown operation"},
        {Record("__dif_a.txt", std::string("\x44\x00\x00\x00\x80", 5)) + endRecord, "count above 0x7FFFFFFF"},
        {Record("__dif_a.txt", std::string("\x11\x05" "ab", 4)) + endRecord, "new data past the record"},
    };
    for (const Case& c : cases) {
        WriteBytes(dir / "diff", CompressedForm(c.records, 0));
        EXPECT_THROW(ApplyDiffFile(dir.Location("diff"), dir.Location("old"), dir.Location("new"), list), FormatError)
            << c.why;
        EXPECT_FALSE(Exists(dir / "new/a.txt")) << c.why;
    }
    // A difference against a missing old file is a file error.
    ::unlink((dir / "old/a.txt").c_str());
    // The command is well formed, a copy of one byte, so the missing old file is the only reason
    // left to fail.
    WriteBytes(dir / "diff", CompressedForm(Record("__dif_a.txt", std::string("\x41\x01", 2)) + endRecord, 0));
    EXPECT_ANY_THROW(ApplyDiffFile(dir.Location("diff"), dir.Location("old"), dir.Location("new"), list));
}

TEST_F(UpdateSiteFromDiffTest, NamesStayInsideAndLinksAreRefused)
{
    List("x.txt", "inside");
    // The records named ".." and "" are passed over without an error, and the empty name does not
    // end the reading.
    Update(Record("../../x.txt", "inside") + Record("..", "skipped") + Record("", "skipped") + endRecord);
    EXPECT_EQ(ReadBytes(dir / "new/x.txt"), "inside");
    // Dropping just the first component of ../../x.txt would leave ../x.txt, which seen from the
    // new folder is this very path.
    EXPECT_FALSE(Exists(dir / "x.txt"));

    ::mkdir((dir / "outside").c_str(), 0777);
    // The target has the listed content and the 10 bytes that command 41 0A copies, so the link
    // itself is the only ground for refusal.
    WriteBytes(dir / "outside/secret.txt", "0123456789");
    ASSERT_EQ(::symlink((dir / "outside/secret.txt").c_str(), (dir / "old/linked.txt").c_str()), 0);
    List("linked.txt", "0123456789");
    WriteBytes(dir / "diff", CompressedForm(Record("__dif_linked.txt", std::string("\x41\x0A", 2)) + endRecord, 0));
    EXPECT_THROW(ApplyDiffFile(dir.Location("diff"), dir.Location("old"), dir.Location("new"), list),
                 SymbolicLinkInSiteFolder);
}

TEST_F(UpdateSiteFromDiffTest, DifferenceFileMayNotInflateBeyondTheList)
{
    List("a.txt", "tiny");
    // The repeated letter compresses to very little, so the limit has to be applied to the
    // inflated bytes, here more than 200000 against a listed size of 4.
    const std::string bomb = Record("a.txt", std::string(200000, 'z')) + endRecord;
    WriteBytes(dir / "diff", CompressedForm(bomb, 0));
    EXPECT_THROW(ApplyDiffFile(dir.Location("diff"), dir.Location("old"), dir.Location("new"), list),
                 UntrustedByteLimitExceeded);
    EXPECT_FALSE(Exists(dir / "new/a.txt"));
}

TEST_F(UpdateSiteFromDiffTest, RecordNamedAsAnExistingFolderFailsWithoutRetrying)
{
    // Plain and difference records alike: a folder where the file goes is no passing condition, so the record
    // fails at once, without a pause of the file-retry loop.
    static int pauses;
    UnixPlatform::SetFileRetrySleeper([](uint32_t) { ++pauses; });
    // The old side is an ordinary file with the listed content, which gives the difference record
    // a valid source; only the folder on the new side is in the way.
    WriteBytes(dir / "old/sub", "0123456789");
    ::mkdir((dir / "new/sub").c_str(), 0777);
    List("sub", "0123456789");
    for (const std::string& record : {Record("sub", "0123456789"), Record("__dif_sub", std::string("\x41\x0A", 2))}) {
        pauses = 0;
        WriteBytes(dir / "diff", CompressedForm(record + endRecord, 0));
        EXPECT_THROW(ApplyDiffFile(dir.Location("diff"), dir.Location("old"), dir.Location("new"), list),
                     DirectoryFoundError);
        EXPECT_EQ(pauses, 0);
        struct stat st;
        ASSERT_EQ(::stat((dir / "new/sub").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    // The sleeper is set for the whole process, so it is cleared again before other tests run.
    UnixPlatform::SetFileRetrySleeper(nullptr);
}

TEST(ConditionNameComponent, DropsTheFirstComponentAndTheNul)
{
    // Slash and backslash both end a component, and only the first one goes: a/b/c.txt keeps its
    // second folder. In "/lead" the first component is empty, so just the slash is lost. The
    // explicit lengths 10 and 4 include the trailing NUL.
    struct {
        std::string stored;
        const char* conditioned;
    } cases[] = {{std::string("a/b/c.txt\0", 10), "b/c.txt"}, {"site\\__DIF_a.txt", "__DIF_a.txt"}, {"plain", "plain"},
                 {std::string("nul\0", 4), "nul"}, {"/lead", "lead"}, {"", ""}};
    for (const auto& c : cases) {
        const UStringRef<UTF8> out = ConditionNameComponent(Ref(c.stored));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.begin()), out.SizeInUnits()), c.conditioned);
    }
}

TEST(ExtractFiles, UnpacksRecordsWithTheirTimes)
{
    TempDir dir;
    WriteBytes(dir / "c", CompressedForm(Record("x/one.txt", "1") + Record("__dif_two", "2") + endRecord, 0));
    STDFileList list;
    // The list is still empty here and both files are unpacked all the same, so extraction does
    // not require a name to be listed. With one entry of a single byte added, the 100000 bytes of
    // the next file exceed the limit.
    ExtractFiles(dir.Location("c"), list, dir.Location());
    list.AddItem(STDFileItem(U8("FILE"), URL(U8("http://h/t")), U8("tiny"), Instant(), 1, {}, ManyVersion(),
                             ManyVersion(), U8("")));
    WriteBytes(dir / "big", CompressedForm(Record("big", std::string(100000, 'b')) + endRecord, 0));
    EXPECT_THROW(ExtractFiles(dir.Location("big"), list, dir.Location()), UntrustedByteLimitExceeded);
    EXPECT_EQ(ReadBytes(dir / "one.txt"), "1");
    // Extraction does not interpret difference records: the marker stays in the name and the
    // content is stored as it is.
    EXPECT_EQ(ReadBytes(dir / "__dif_two"), "2");
    struct stat st;
    ASSERT_EQ(::stat((dir / "one.txt").c_str(), &st), 0);
    // Unlike an update, extraction applies the time stored in the record.
    EXPECT_EQ(st.st_mtime, Instant(TextToTime(Ref(recordTime))).Microseconds() / 1000000);
}
