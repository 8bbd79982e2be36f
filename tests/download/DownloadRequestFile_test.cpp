// The download request file of an action, written byte for byte and read from real files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "DownloadTestSupport.h"
#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "download/DownloadRequestFile.h"
#include "download/DownloadRequestText.h"

using namespace downloadtest;

namespace {

// Gives each test its own directory holding a single file.
class DownloadRequestFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kivdlfile.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        ::unlink(Path().c_str());
        ::rmdir(dir.c_str());
    }

    std::string Path() const { return dir + "/dl_file"; }

    DownloadRequestInfo Read(const std::string& content) const
    {
        // Binary mode keeps CR and LF exactly as given, and trunc drops the content of an earlier
        // Read. The stream closes at the end of the statement, before the file is read.
        std::ofstream(Path(), std::ios::binary | std::ios::trunc) << content;
        return ReadDownloadRequestFile(FileLocation(Ref(Path())));
    }

    std::string dir;
};

}  // namespace

TEST_F(DownloadRequestFileTest, WrittenWithCRLFAndReadBack)
{
    // SHA1(0x11) is a digest whose bytes are all 0x11, so its 20 bytes are written as forty "1"
    // digits.
    const DownloadRequestTarget one = DownloadRequestTarget::Indexed(12, 1, URL(U8("u")), SHA1(0x11), uint64_t(5));
    const std::string text = Str(WriteDownloadRequestFile(12, {one}));
    EXPECT_EQ(text, "+\r\n12\r\nu\r\nsize:5\r\nsha1:" + std::string(40, '1') + "\r\n");

    const DownloadRequestInfo info = Read(text);
    EXPECT_TRUE(info.marker);
    EXPECT_EQ(info.actionID, 12u);
    ASSERT_EQ(info.targets.size(), 1u);
    // The file holds no index. The reader numbers targets by position from 1, which is why the
    // result equals the original.
    EXPECT_EQ(info.targets[0], one);

    // An absent size and hash are written as "null", and the space in the URL is kept as it is.
    const DownloadRequestTarget bare = DownloadRequestTarget::Indexed(3, 1, URL(U8("a b")), NullOr<OpenSSLHashValue>(),
                                                                      NullOr<uint64_t>());
    EXPECT_EQ(Str(WriteDownloadRequestFile(3, {bare})), "+\r\n3\r\na b\r\nsize:null\r\nsha1:null\r\n");

    // Index 2 in first place is refused, as it would be read back as index 1.
    const DownloadRequestTarget second = DownloadRequestTarget::Indexed(12, 2, URL(U8("u")), SHA1(1), uint64_t(5));
    EXPECT_THROW(WriteDownloadRequestFile(12, {second}), InvalidDownloadRequestFile);
    EXPECT_THROW(WriteDownloadRequestFile(12, {DownloadRequestTarget::URLRequest(12)}), InvalidDownloadRequestFile);
    // A line break inside the URL would add lines of its own: "u" followed by "sha1:null" reads as
    // a complete entry.
    const DownloadRequestTarget split = DownloadRequestTarget::Indexed(12, 1, URL(U8("u\r\nsha1:null")), SHA1(1),
                                                                       uint64_t(5));
    EXPECT_THROW(WriteDownloadRequestFile(12, {split}), InvalidDownloadRequestFile);
}

TEST_F(DownloadRequestFileTest, SizeLinesAreOptional)
{
    // The first entry goes straight from URL to hash, so its size is null. The empty lines at the
    // end add no targets, and LF alone ends a line.
    const DownloadRequestInfo info = Read("+\n7\nu1\nsha1:null\nu2\nsize:9\nsha1:null\n\n\n");
    EXPECT_EQ(info.actionID, 7u);
    ASSERT_EQ(info.targets.size(), 2u);
    EXPECT_EQ(*info.targets[0].GetIndex(), 1u);
    EXPECT_TRUE(info.targets[0].GetSize().IsNull());
    EXPECT_EQ(*info.targets[1].GetIndex(), 2u);
    EXPECT_EQ(*info.targets[1].GetSize(), 9u);
    EXPECT_EQ(Str(info.targets[1].GetURL()->UTextWithFragment()), "u2");

    // A lone CR ends a line too, and "-" clears the marker. With no lines after the action ID the
    // list is empty.
    const DownloadRequestInfo older = Read("-\r7\r");
    EXPECT_FALSE(older.marker);
    EXPECT_TRUE(older.targets.empty());
    // An empty line inside the list is a URL.
    ASSERT_EQ(Read("+\n7\n\nsha1:null\nu\nsha1:null\n").targets.size(), 2u);
}

TEST_F(DownloadRequestFileTest, FormatErrors)
{
    const std::string bad[] = {
        "*\n7\n",                         // marker
        "+",                              // one line
        "+\n7\nu\nmd4:00\n",              // unknown algorithm
        "+\n7\nu\nsize:5\n",              // cut short
        "+\n7\nu\nsha1\n",                // no ":"
        "+\n7\nu\nsha1:\n",               // no digest where one is due
        "+\n7\nu\nsha256:a\n",            // one lone digit: no byte of a digest
        "+\n7\n" + std::string(cMaxDownloadLineBytes + 1, 'u') + "\nsha1:null\n",
    };
    for (const std::string& content : bad) {
        // Cut to 40 characters so the overlong URL does not flood a failure message.
        SCOPED_TRACE(content.substr(0, 40));
        EXPECT_THROW(Read(content), InvalidDownloadRequestFile);
    }
    EXPECT_THROW(Read("+\nx\n"), NotANumeral);
    // 4294967296 is 2^32, one more than an unsigned 32-bit value can hold. Bad numerals keep their
    // own exception types and are not reported as format errors.
    EXPECT_THROW(Read("+\n4294967296\n"), NumeralTooLarge);
    EXPECT_THROW(Read("+\n7\nu\nsize:five\nsha1:null\n"), NotANumeral);
}
