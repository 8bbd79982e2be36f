/*
 * Checks how file items split their names, which items an STDFileList keeps, and how the list is
 * searched and compared. Item builds an entry with a few telling fields, and the tests add such
 * entries to lists in one of two modes. An item's type decides both whether a list takes it and
 * whether its folder is kept.
 */
#include "site/STDFileList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "SiteTestSupport.h"
#include "platform/FileErrors.h"

using namespace sitetest;

namespace {

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

// Refers to the string's bytes without copying them, so the string must outlive the reference.
UStringRef<UTF8> Ref(const std::string& s)
{
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

// The strings passed in are often temporaries that are gone when the item is examined, so the item
// has to hold copies of its own.
STDFileItem Item(const std::string& type, const std::string& name, int64_t microseconds = 0, const char* url = "http://h/x")
{
    return STDFileItem(Ref(type), URL(Ref(url)), Ref(name), Instant(microseconds), 3, {}, ManyVersion(), ManyVersion(),
                       U8(""));
}

}  // namespace

TEST(STDFileList, NamesSplitAtTheLastSeparator)
{
    // Both kinds of slash separate, and the last one counts: "dir\sub/app.cfg" splits before
    // app.cfg. The folder keeps its closing separator, so folder and name simply join to the path.
    // NONCLIENTFILEPATH keeps the folder; for FILE it is dropped.
    struct {
        const char* type;
        const char* name;
        const char* fileName;
        const char* folder;
        const char* path;
    } cases[] = {
        {"FILE", "plain.txt", "plain.txt", "", "plain.txt"},
        {"NONCLIENTFILEPATH", "plain.txt", "plain.txt", "", "plain.txt"},
        {"FILE", "a/b.txt", "b.txt", "", "b.txt"},
        {"NONCLIENTFILEPATH", "a/b.txt", "b.txt", "a/", "a/b.txt"},
        {"NONCLIENTFILEPATH", "dir\\sub/app.cfg", "app.cfg", "dir\\sub/", "dir\\sub/app.cfg"},
        {"FILE", "dir\\sub/app.cfg", "app.cfg", "", "app.cfg"},
    };
    for (const auto& c : cases) {
        const STDFileItem item = Item(c.type, c.name);
        EXPECT_EQ(Str(item.fileName.NameURef()), c.fileName) << c.name;
        EXPECT_EQ(Str(item.folderPath.Ref()), c.folder) << c.name;
        EXPECT_EQ(Str(item.FilePath().Ref()), c.path) << c.name;
    }
}

TEST(STDFileList, ModesKeepTheirTypes)
{
    for (STDFileListMode mode : {keepClientFilesOnly, keepAllKnownTypes}) {
        STDFileList list(mode);
        // Three of the five types are known, and they are case-sensitive, so "file" is dropped
        // like "OTHER". AddItem does this without an error; the count alone shows it.
        for (const char* type : {"FILE", "NONCLIENTFILE", "NONCLIENTFILEPATH", "OTHER", "file"})
            list.AddItem(Item(type, std::string(type) + ".txt"));
        EXPECT_EQ(list.Count(), mode == keepClientFilesOnly ? 1u : 3u);
    }
    STDFileList list;
    list.AddItem(Item("FILE", "x"));
    // With one item, index 1 is the first bad one. The two ways of access report it by different
    // exceptions.
    EXPECT_THROW(list[1], std::out_of_range);
    EXPECT_THROW(list.Set(1), IndexError);
    STDFileLoop loop(list);
    EXPECT_TRUE(loop.Unfinished());
    ++loop;
    EXPECT_FALSE(loop.Unfinished());
    STDFileList empty;
    // A loop over an empty list is finished from the start, so its condition must be tested before
    // the first item is used.
    EXPECT_FALSE(STDFileLoop(empty).Unfinished());

    // A plain FileItem is refused with an exception, unlike an item of an unknown type, which is
    // passed over.
    EXPECT_THROW(list.AddItem(FileItem()), FileItemError);
}

TEST(STDFileList, LookupsAndEquality)
{
    STDFileList list(keepAllKnownTypes);
    list.AddItem(Item("FILE", "Alpha.txt", 0, "http://h/one/alpha"));
    list.AddItem(Item("NONCLIENTFILEPATH", "cfg/beta.txt", 0, "http://h/two/beta"));
    list.AddItem(Item("FILE", "gamma.txt", 0, "http://h/three/gamma"));
    // FindByName needs the folder to match too: beta.txt is not found under an empty folder.
    // LookupByName takes no folder and ignores case. Results point at the list's own items, and no
    // match gives null.
    EXPECT_EQ(list.FindByName(FileName(U8("beta.txt")), U8("")), nullptr);
    EXPECT_EQ(list.FindByName(FileName(U8("beta.txt")), U8("cfg/")), &list[1]);
    EXPECT_EQ(list.FindByName(FileName(U8("Alpha.txt")), U8("")), &list[0]);
    EXPECT_EQ(list.LookupByName(FileName(U8("ALPHA.TXT"))), &list[0]);
    EXPECT_EQ(list.LookupByName(FileName(U8("gamma.txt"))), &list[2]);
    EXPECT_EQ(list.LookupByName(FileName(U8("delta.txt"))), nullptr);
    EXPECT_EQ(list.FindByPreHAURL(URL(U8("http://h/two/beta"))), &list[1]);
    // Searches by the last piece of the URL, "gamma", and not by the file name gamma.txt.
    EXPECT_EQ(list.FindByPreHAURLName(U8("gamma")), &list[2]);

    // Type and URL take no part in equality; the time compares as the file system keeps it.
    EXPECT_TRUE(Item("FILE", "a", 5, "http://h/1") == Item("NONCLIENTFILE", "a", 5, "http://h/2"));
    // The times are 5 microseconds and 6 seconds, far enough apart to differ after rounding to
    // whole seconds.
    EXPECT_FALSE(Item("FILE", "a", 5) == Item("FILE", "a", 6000000));
    EXPECT_FALSE(Item("FILE", "a") == Item("FILE", "b"));
    // The names are equal here, so the folders make the difference.
    EXPECT_FALSE(Item("NONCLIENTFILEPATH", "x/a") == Item("NONCLIENTFILEPATH", "y/a"));
}
