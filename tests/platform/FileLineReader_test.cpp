#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "platform/FileErrors.h"
#include "platform/FileLineReader.h"
#include "text/ProcessEncodings.h"

namespace {

using filetest::TempDir;

std::vector<std::string> LinesOf(const std::string& path)
{
    std::vector<std::string> lines;
    for (FileLineReader reader(filetest::Loc(path)); reader.Unfinished(); ++reader)
        lines.push_back(filetest::Str(reader.Line()));
    return lines;
}

TEST(FileLineReader, WholeLinesInUTF8)
{
    InitializeEncoding("UTF-8", false);  // the local encoding: UTF-8 under C.UTF-8
    TempDir dir;
    filetest::WriteFile(dir / "empty", "");
    EXPECT_TRUE(LinesOf(dir / "empty").empty());

    const std::string longLine = std::string(2046, 'a') + "\xC3\xA9" + std::string(3000, 'b');
    filetest::WriteFile(dir / "text", "one\r\n" + longLine + "\n\nlast");
    EXPECT_EQ(LinesOf(dir / "text"), (std::vector<std::string>{"one", longLine, "", "last"}));

    filetest::WriteFile(dir / "utf16", std::string("\xFE\xFF\0x\0\n\0y", 8));
    EXPECT_EQ(LinesOf(dir / "utf16"), (std::vector<std::string>{"x", "y"}));
}

TEST(FileLineReader, MissingFileThrows)
{
    TempDir dir;
    EXPECT_THROW(FileLineReader(filetest::Loc(dir / "none")), FileIOError);
}

}  // namespace
