#include "platform/TextFiles.h"

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "platform/FileErrors.h"
#include "platform/FileLoop.h"

using namespace filetest;

namespace {

IANANamedTextEncoding Named(const char* name)
{
    return IANANamedTextEncoding(ConstData(name, std::char_traits<char>::length(name)));
}

class TextFiles : public testing::Test {
protected:
    TempDir dir;
};

}  // namespace

TEST(BomEater, MarksInOrder)
{
    const struct {
        std::string data;
        const char* encoding;
        std::string rest;
    } cases[] = {
        {"\xEF\xBB\xBF" "a", "UTF-8", "a"},
        {std::string("\xFF\xFE\x00\x00", 4), "UTF-32LE", ""},
        {std::string("\x00\x00\xFE\xFF", 4), "UTF-32BE", ""},
        {std::string("\xFF\xFE\x61\x00", 4), "UTF-16LE", std::string("\x61\x00", 2)},
        {"\xFE\xFF", "UTF-16BE", ""},
        {"a", "windows-1252", "a"},
        {"", "windows-1252", ""},
    };
    for (const auto& c : cases) {
        const UStringRef<IANANamedTextEncoding> text =
            BomEater(ConstData(c.data.data(), c.data.size()), Named("windows-1252"));
        EXPECT_EQ(MakeString(text.Encoding().Name()), c.encoding);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits()), c.rest);
    }
}

TEST_F(TextFiles, ReadsHonourTheMark)
{
    WriteFile(dir / "bom", "\xEF\xBB\xBF");
    EXPECT_EQ(Str(ReadFileIntoUString(dir.Location("bom"), Named("ISO-8859-1"))), "");
    WriteFile(dir / "utf32", std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00", 8));
    EXPECT_EQ(Str(ReadFileIntoUString(dir.Location("utf32"), Named("UTF-8"))), "A");
    WriteFile(dir / "latin", "caf\xE9");
    EXPECT_EQ(Str(ReadFileIntoUString(dir.Location("latin"), Named("ISO-8859-1"))), "caf\xC3\xA9");
    WriteFile(dir / "marked", "\xEF\xBB\xBF" "caf\xC3\xA9");
    EXPECT_EQ(Str(ReadFileIntoUString(dir.Location("marked"), Named("ISO-8859-1"))), "caf\xC3\xA9");
    WriteFile(dir / "empty", "");
    EXPECT_EQ(Str(ReadFileIntoUString(dir.Location("empty"), Named("UTF-8"))), "");
    EXPECT_EQ(ReadFileIntoRawString(dir.Location("empty")), "");
    EXPECT_EQ(Str(ReadFileIntoUString(dir.Location("empty"), Named("no-such-encoding"))), "");
    EXPECT_THROW(ReadFileIntoUString(dir.Location("latin"), Named("no-such-encoding")), TextFileEncodingUnavailable);
    WriteFile(dir / "broken", "a\xFF" "b");
    EXPECT_EQ(Str(ReadFileIntoUString(dir.Location("broken"), Named("UTF-8"))), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(ReadFileIntoString(dir.Location("latin"), Named("ISO-8859-1")), "caf\xC3\xA9");  // UTF-8 locale
    std::string big(200000, 'b');
    WriteFile(dir / "big", "\xEF\xBB\xBF" + big);
    EXPECT_EQ(ReadFileIntoRawString(dir.Location("big")), "\xEF\xBB\xBF" + big);
    EXPECT_EQ(Str(ReadFileIntoUString(dir.Location("big"), Named("UTF-8"))), big);
    EXPECT_THROW(ReadFileIntoRawString(dir.Location("missing")), FileNotFoundError);
}

TEST_F(TextFiles, Writes)
{
    WriteFile(dir / "f", "a much longer old content");
    WriteUStringToFile(U8("new"), dir.Location("f"));
    EXPECT_EQ(ReadFileBytes(dir / "f"), "new");
    WriteFile(dir / "g", "0123456789");
    FileWritingPath path(dir.Location("g"), FileWritingPath::OpenExistingFile());
    WriteUStringToFile(U8("ab"), path);
    EXPECT_FALSE(path.IsOpen());
    EXPECT_EQ(ReadFileBytes(dir / "g"), "ab23456789");
    WriteStringToFile(std::string("x\0y", 3), dir.Location("h"));
    EXPECT_EQ(ReadFileBytes(dir / "h"), std::string("x\0y", 3));
}

TEST_F(TextFiles, ReplacingWriteKeepsTheOldFileOnFailure)
{
    WriteFile(dir / "state", "old state");
    WriteConstDataToFileReplacing(ConstData("new state"), dir.Location("state"));
    EXPECT_EQ(ReadFileBytes(dir / "state"), "new state");
    size_t entries = 0;
    for (FileLoop loop(dir.Location(), U8(""), false); loop.Unfinished(); ++loop) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    // A replacement that cannot be written (an unprivileged user in a directory it may not write) fails and
    // leaves the old file whole.
    chmod(dir.Path().c_str(), 0755);
    EXPECT_EQ(RunAsUnprivileged([&] {
                  try {
                      WriteConstDataToFileReplacing(ConstData("lost"), dir.Location("state"));
                  } catch (const FileIOError&) {
                      return true;
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(ReadFileBytes(dir / "state"), "new state");
}
