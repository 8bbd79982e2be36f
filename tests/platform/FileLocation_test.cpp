/*
 * Checks the textual rules of FileLocation and FileName without touching the file system. Paths
 * are built in two ways, as UTF-8 text through Loc and U8 or as raw bytes through Bytes, and the
 * results are read back as plain strings through PathOf, NameOf and Str. The two kinds compare
 * equal when their bytes are equal, but differ in how they trim slashes, split off a name and turn
 * into text. Empty, root and relative locations each have their own exception type, and callers
 * can depend on which one arrives.
 */
#include "platform/FileLocation.h"

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "text/ByteStrings.h"

using filetest::Loc;
using filetest::PathOf;
using filetest::Ref;
using filetest::Str;

namespace {

// The range points into the string's own storage. With a literal argument that string is a
// temporary, which lasts until the end of the full expression that calls Bytes. The length comes
// from size(), so bytes that are not UTF-8, such as 0xFF, pass through unchanged.
UStringRef<Binary8Bit> Bytes(const std::string& text)
{
    const auto* b = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<Binary8Bit>(b, b + text.size());
}

// Goes through the raw bytes and their length instead of NameURef, which throws for a name that is
// not UTF-8. Binary names can therefore be compared like any others.
std::string NameOf(const FileLocation& location)
{
    const FileName name = location.Name();
    const ConstData bytes = name.Bytes();
    return std::string(bytes.Chars(), bytes.Length());
}

}  // namespace

TEST(FileLocation, TextConstructorDropsExactlyOneTrailingSlash)
{
    // A lone "/" is the root and stays whole, while "//" loses one slash and becomes "/". Trimming
    // does not repeat: "a//" ends as "a/", not as "a".
    const struct {
        const char* text;
        const char* path;
    } cases[] = {{"/", "/"}, {"//", "/"}, {"a/", "a"}, {"a//", "a/"}, {"/var/tmp/", "/var/tmp"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(PathOf(Loc(c.text)), c.path) << c.text;
    EXPECT_EQ(Loc("/var/tmp/"), Loc("/var/tmp"));
    EXPECT_TRUE(Loc("").IsEmpty());
    EXPECT_FALSE(FileLocation(Bytes("/x/")).IsEmpty());
    EXPECT_EQ(PathOf(FileLocation(Bytes("/x/"))), "/x/");  // bytes are kept exactly
}

TEST(FileLocation, ChildJoinsOneComponent)
{
    // The root already ends with a slash, so none is added. In the next cases slashes around the
    // child are dropped, and a child made of nothing but slashes leaves the parent as it was.
    EXPECT_EQ(PathOf(Loc("/").Child(U8("etc"))), "/etc");
    EXPECT_EQ(PathOf(Loc("/var").Child(U8("/log/"))), "/var/log");
    EXPECT_EQ(PathOf(Loc("/var").Child(U8("///"))), "/var");
    // Text containing a slash adds two components here, so the name is "c" and the parent "/a/b".
    // A binary child behaves differently and keeps its inner slash in the name.
    const FileLocation abc = Loc("/a").Child(U8("b/c"));
    EXPECT_EQ(PathOf(abc), "/a/b/c");
    EXPECT_EQ(NameOf(abc), "c");
    EXPECT_EQ(PathOf(abc.Parent()), "/a/b");
    EXPECT_THROW(FileLocation().Child(U8("x")), EmptyFileLocationError);
}

TEST(FileLocation, ParentAndName)
{
    EXPECT_EQ(PathOf(Loc("/a").Parent()), "/");
    EXPECT_EQ(PathOf(Loc("a/b").Parent()), "a");
    // Three cases without a parent, three exceptions: a relative path of one component, the root,
    // and the empty location. "a/b" is relative too, but still has the parent "a".
    EXPECT_THROW(Loc("a").Parent(), InvalidFileLocation);
    EXPECT_THROW(Loc("/").Parent(), RootHasNoParent);
    EXPECT_THROW(FileLocation().Parent(), EmptyFileLocationError);
    // The root has an empty name instead of raising an error, and so does the empty location.
    // IsRoot, in contrast, throws for an empty location and does not answer false.
    EXPECT_EQ(NameOf(Loc("/")), "");
    EXPECT_EQ(NameOf(Loc("plain")), "plain");
    EXPECT_TRUE(FileLocation().Name().IsEmpty());
    EXPECT_TRUE(Loc("/").IsRoot());
    EXPECT_FALSE(Loc("/a").IsRoot());
    EXPECT_THROW(FileLocation().IsRoot(), EmptyFileLocationError);
}

TEST(FileLocation, BinaryChildKeepsItsParentPart)
{
    // The location remembers where its parent part ends, so a slash inside the binary child is not
    // taken as a separator. The name is the whole "x/y" and the parent is "/data", not "/data/x".
    const FileLocation child = Loc("/data").CreateBinaryLocation(Bytes("x/y"));
    EXPECT_TRUE(child.IsBinary());
    EXPECT_EQ(PathOf(child), "/data/x/y");
    EXPECT_TRUE(child.Name().IsBinary());
    EXPECT_EQ(NameOf(child), "x/y");
    EXPECT_TRUE(child.Parent().IsBinary());
    EXPECT_EQ(PathOf(child.Parent()), "/data");
    // Under a parent that ends with "/" the separator is not doubled.
    const FileLocation underRoot = Loc("/").CreateBinaryLocation(Bytes("n"));
    EXPECT_EQ(PathOf(underRoot), "/n");
    EXPECT_EQ(NameOf(underRoot), "n");
    // The slash belongs to the parent part here. Cutting it off as a separator would leave an
    // empty parent instead of the root.
    EXPECT_EQ(PathOf(underRoot.Parent()), "/");
    // A UTF-8 child of a binary parent is binary too.
    EXPECT_TRUE(FileLocation(Bytes("/b")).Child(U8("c")).IsBinary());
    // Nothing to split off.
    EXPECT_FALSE(Loc("/data").CreateBinaryLocation(Bytes("//")).IsEmpty());
    EXPECT_EQ(Loc("/data").CreateBinaryLocation(Bytes("//")).ParentLength(), 0);
}

TEST(FileLocation, CompareIsBytewise)
{
    // A path sorts before any longer path that begins with it. Case is not folded: 'B' is 0x42 and
    // 'a' is 0x61, so "/B" comes first.
    EXPECT_LT(Loc("/a").Compare(Loc("/a/b")), 0);
    EXPECT_LT(Loc("/B").Compare(Loc("/a")), 0);
    EXPECT_GT(Loc("/b").Compare(Loc("/a")), 0);
    EXPECT_EQ(Loc("/same").Compare(FileLocation(Bytes("/same"))), 0);
    EXPECT_TRUE(Loc("/same") == FileLocation(Bytes("/same")));
    EXPECT_FALSE(Loc("/\xc3\xa9") < Loc("/z"));  // unsigned bytes: 0xC3 sorts after 'z'
}

TEST(FileLocation, DisplayPathAndPathRefOfBinaryLocations)
{
    // Binary paths are shown in hex, "/" as 2f and "A" as 41, with the readable text added when
    // the bytes are valid UTF-8. The byte 0xFF cannot occur in UTF-8, so the next case has hex
    // alone.
    EXPECT_EQ(Str(FileLocation(Bytes("/A")).GetDisplayPath()), "2f41 (UTF8: /A)");
    EXPECT_EQ(Str(FileLocation(Bytes("/\xff")).GetDisplayPath()), "2fff");
    EXPECT_EQ(Str(Loc("/plain").GetDisplayPath()), "/plain");
    EXPECT_EQ(Str(FileLocation(Bytes("/A")).PathRef()), "/A");
    // PathRef has to deliver UTF-8 and throws when the bytes are not. LibPath returns the same
    // bytes untouched, so such a file can still be named in a system call.
    EXPECT_THROW(FileLocation(Bytes("/\xff")).PathRef(), UnrepresentableBinaryStringU8);
    EXPECT_EQ(FileLocation(Bytes("/\xff")).LibPath(), "/\xff");
    EXPECT_EQ(Loc("/t\xc3\xa9xt").LibPath(), "/t\xc3\xa9xt");  // the tests run in a UTF-8 locale
}

TEST(FileLocation, LocalStringConstructor)
{
    // A plain char string selects the constructor for local text. The result is not binary, yet
    // unlike a location made by Loc it keeps its trailing slash.
    const FileLocation location("/from/local/");
    EXPECT_FALSE(location.IsBinary());
    EXPECT_EQ(PathOf(location), "/from/local/");  // no "/" is removed from local text
}

TEST(FileLocation, Containment)
{
    EXPECT_TRUE(EqualOrDescendant(Loc("/a"), Loc("/a/b/c")));
    EXPECT_TRUE(EqualOrDescendant(Loc("/a"), Loc("/a")));
    // "/ab" begins with the bytes of "/a", but the match must end at a component boundary, so it
    // does not lie below it.
    EXPECT_FALSE(EqualOrDescendant(Loc("/a"), Loc("/ab")));
    EXPECT_FALSE(EqualOrDescendant(Loc("/a/b"), Loc("/a")));
    EXPECT_FALSE(EqualOrDescendant(Loc("/A"), Loc("/a/b")));
    // Paths are compared as written and ".." is not resolved. Resolved, "/a/b/.." would be "/a",
    // which does contain "/a/b".
    EXPECT_FALSE(EqualOrDescendant(Loc("/a/b/.."), Loc("/a/b")));
    EXPECT_FALSE(IsDescendant(Loc("/a"), Loc("/a")));
    EXPECT_TRUE(IsDescendant(Loc("/a"), Loc("/a/x")));
    EXPECT_THROW(EqualOrDescendant(Loc("/a"), FileLocation()), EmptyFileLocationError);
    // An absolute and a relative path cannot be related without a working directory, so this is an
    // error and not a plain false.
    EXPECT_THROW(EqualOrDescendant(Loc("/a"), Loc("rel/x")), InvalidFileLocation);
}

TEST(FileLocation, WildcardPaths)
{
    // The second argument is an output. It starts with a path that no case yields, so a call that
    // forgot to set it would show up.
    FileLocation directory = Loc("/untouched");
    EXPECT_EQ(Str(MakeFileLocationWithWildcard(U8("/var/log/*.log"), directory)), "*.log");
    EXPECT_EQ(PathOf(directory), "/var/log");
    // Without a slash there is no directory part, and the output is emptied, not left at its
    // earlier value.
    EXPECT_EQ(Str(MakeFileLocationWithWildcard(U8("*.log"), directory)), "*.log");
    EXPECT_TRUE(directory.IsEmpty());
    // With no wildcard in the last component the whole path goes to the directory and the returned
    // pattern is empty. Callers tell the two cases apart by that empty result.
    EXPECT_EQ(Str(MakeFileLocationWithWildcard(U8("/var/log"), directory)), "");
    EXPECT_EQ(PathOf(directory), "/var/log");
    EXPECT_EQ(Str(MakeFileLocationWithWildcard(U8("/x?"), directory)), "x?");
    EXPECT_EQ(PathOf(directory), "/");
    // A wildcard in an earlier component is not a pattern.
    EXPECT_EQ(Str(MakeFileLocationWithWildcard(U8("/a*/b"), directory)), "");
    EXPECT_EQ(PathOf(directory), "/a*/b");
    EXPECT_THROW(MakeFileLocationWithWildcard(U8(""), directory), EmptyFileLocationError);
}

TEST(FileName, PrefixSuffixExtension)
{
    // The extension may be given with or without its dot, but the name must contain the dot: "crt"
    // and "xcrt" both end in the right letters and still do not match. The flag turns on matching
    // without regard to case.
    EXPECT_TRUE(FileName(U8("x.crt")).HasExtension(U8("crt"), false));
    EXPECT_TRUE(FileName(U8("report.crt")).HasExtension(U8(".crt"), false));
    EXPECT_FALSE(FileName(U8("crt")).HasExtension(U8("crt"), false));
    EXPECT_FALSE(FileName(U8("xcrt")).HasExtension(U8("crt"), false));
    EXPECT_TRUE(FileName(U8("X.CRT")).HasExtension(U8("crt"), true));
    EXPECT_FALSE(FileName(U8("X.CRT")).HasExtension(U8("crt"), false));
    EXPECT_FALSE(FileName(U8("ab")).HasPrefix(U8("abc"), false));
    EXPECT_TRUE(FileName(U8("__OK_x")).HasPrefix(U8("__ok"), true));
    EXPECT_TRUE(FileName(U8("file.txt")).HasSuffix(U8("TXT"), true));

    // The last dot splits the name, so "a.b.c" keeps "a.b". In ".profile" that dot comes first and
    // nothing remains before it.
    EXPECT_EQ(Str(FileName(U8("a.b.c")).BaseNameString()), "a.b");
    EXPECT_EQ(Str(FileName(U8(".profile")).BaseNameString()), "");
    EXPECT_EQ(Str(FileName(U8("plain")).BaseNameString()), "plain");

    // Exactly the given text is cut off. Passing "txt" leaves the dot behind, as in "file.", and
    // passing ".txt" removes it as well.
    EXPECT_EQ(Str(FileName(U8("file.txt")).NameBeforeExtension(U8("txt"), false).NameURef()), "file.");
    EXPECT_EQ(Str(FileName(U8("file.txt")).NameBeforeExtension(U8(".txt"), false).NameURef()), "file");
    EXPECT_THROW(FileName(U8("file.txt")).NameBeforeExtension(U8("doc"), false), ExtensionDoesNotMatch);
    // The extension does match here, but nothing would be left of the name. That is reported as an
    // illegal name, not as a mismatch; a prefix that uses up the whole name is treated alike.
    EXPECT_THROW(FileName(U8(".txt")).NameBeforeExtension(U8(".txt"), false), IllegalFileName);
    EXPECT_EQ(Str(FileName(U8("__name")).NameAfterPrefix(U8("__"), false).NameURef()), "name");
    EXPECT_THROW(FileName(U8("name")).NameAfterPrefix(U8("__"), false), PrefixDoesNotMatch);
    EXPECT_THROW(FileName(U8("__")).NameAfterPrefix(U8("__"), false), IllegalFileName);
    // Takes the digits up to the first other character. A name that does not start with a digit
    // would give an empty result and throws instead.
    EXPECT_EQ(Str(FileName(U8("20240305.log")).PrefixDigits().NameURef()), "20240305");
    EXPECT_THROW(FileName(U8("x1")).PrefixDigits(), IllegalFileName);
}

TEST(FileName, WildcardMatching)
{
    // "?" stands for exactly one character and "*" for any number, including none. The pattern
    // must cover the whole name, so "*.txt" rejects "c.txt.bak", and case counts.
    const struct {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"a.txt", "*.txt", true}, {"a.txt", "a?txt", true}, {"a.txt", "*", true},  {"a.txt", "a*", true},
        {"", "", true},           {"", "*", true},          {"", "?", false},      {"abc", "ab", false},
        {"abc", "a?c", true},     {"ac", "a?c", false},     {"b.TXT", "*.txt", false},
        {"c.txt.bak", "*.txt", false}, {"abc", "**", true}, {"abc", "*b*", true},  {"abc", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileName(Ref(c.name)).MatchesWildCard(Ref(c.pattern)), c.matches) << c.name << " ~ " << c.pattern;
}

TEST(FileName, CompareAndSibling)
{
    // Equality depends on the bytes and not on whether the name was made from text or from binary
    // data.
    EXPECT_TRUE(FileName(U8("a")) == FileName::FromBytes(Bytes("a")));
    EXPECT_TRUE(FileName(U8("a")) != FileName(U8("A")));
    EXPECT_EQ(PathOf(Loc("/d/one").Sibling(FileName(U8("two")))), "/d/two");
    EXPECT_THROW(FileName::FromBytes(Bytes("\xfe")).NameURef(), UnrepresentableBinaryStringU8);
    EXPECT_THROW(FileLocation().RequireNonEmpty(), EmptyFileLocationError);
    EXPECT_NO_THROW(Loc("/x").RequireNonEmpty());
}

TEST(FileName, ExtensionType)
{
    // A name without a dot has no extension to look up and falls back to Miscellany.
    EXPECT_EQ(FileName(U8("site.ywm")).ExtensionType(), AdviceFileTypes::Masthead());
    EXPECT_EQ(FileName(U8("a.b.YWF")).ExtensionType(), AdviceFileTypes::Advice());  // the last "." on, any case
    EXPECT_EQ(FileName(U8("noextension")).ExtensionType(), AdviceFileTypes::Miscellany());
}
