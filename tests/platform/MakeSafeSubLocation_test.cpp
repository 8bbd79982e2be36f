/*
 * Pins down how MakeSafeSubLocation joins an untrusted name to a directory, so that the result is
 * the directory or something below it. The first test runs a table of names against one absolute
 * directory; the second keeps the names simple and varies the directory. View and PathOf convert
 * by length on both sides, so zero bytes in a name reach the function.
 */
#include "platform/MakeSafeSubLocation.h"

#include <gtest/gtest.h>

#include <string>

namespace {
UStringRef<UTF8> View(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(p, p + s.size());
}
std::string PathOf(const FileLocation& location) {
    const UStringRef<UTF8> path = location.PathRef();
    return std::string(path.begin(), path.end());
}
}  // namespace

TEST(MakeSafeSubLocation, EveryNameLandsInsideTheDirectory) {
    const FileLocation directory = FileLocationFromUTF8("/srv/sites/D");
    // In "a/../../b" the first ".." drops a, the second finds nothing left to drop, and b lands
    // directly in the directory. A backslash separates like "/", and a zero byte ends the name.
    // Just "." and ".." are special as whole parts, so "..." and "..x" stay.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"a/b", "/srv/sites/D/a/b"},
        {"a\\b", "/srv/sites/D/a/b"},
        {"/a//b/", "/srv/sites/D/a/b"},
        {"../../etc/x", "/srv/sites/D/etc/x"},
        {"..\\..\\..\\etc\\passwd", "/srv/sites/D/etc/passwd"},
        {"a/../../b", "/srv/sites/D/b"},
        {"a/./b/..", "/srv/sites/D/a"},
        {"..", "/srv/sites/D"},
        {"", "/srv/sites/D"},
        {"/", "/srv/sites/D"},
        {"/etc/passwd", "/srv/sites/D/etc/passwd"},
        {"\\\\server\\share\\f", "/srv/sites/D/server/share/f"},
        {"C:\\x", "/srv/sites/D/C:/x"},
        {std::string("a\0/../../../etc", 15), "/srv/sites/D/a"},
        {std::string("\0a", 2), "/srv/sites/D"},
        {".../a:b", "/srv/sites/D/.../a:b"},
        {"a/b/../../..", "/srv/sites/D"},
        {"./././x", "/srv/sites/D/x"},
        // Names that are already clean, and their near misses.
        {"x", "/srv/sites/D/x"},
        {"a/b/c.txt", "/srv/sites/D/a/b/c.txt"},
        {".hidden/..x/x..", "/srv/sites/D/.hidden/..x/x.."},
        {"a/.", "/srv/sites/D/a"},
        {"a/..", "/srv/sites/D"},
        {".", "/srv/sites/D"},
        {"a/", "/srv/sites/D/a"},
        {"a//b", "/srv/sites/D/a/b"},
        {"a/b\\c", "/srv/sites/D/a/b/c"},
        {std::string("ab\0", 3), "/srv/sites/D/ab"},
    };
    for (const auto& c : cases) {
        const std::string got = PathOf(MakeSafeSubLocation(directory, View(c.name)));
        // The size is printed because c_str() stops at the first zero byte.
        EXPECT_EQ(got, c.expected) << "name of " << c.name.size() << " bytes: " << c.name.c_str();
        // "/srv/sites/D" is 12 characters long.
        EXPECT_EQ(got.compare(0, 12, "/srv/sites/D"), 0);
    }
}

TEST(MakeSafeSubLocation, KeepsTheDirectoryAsGiven) {
    const FileLocation relative = FileLocationFromUTF8("data");
    EXPECT_EQ(PathOf(MakeSafeSubLocation(relative, View("../x"))), "data/x");
    // An empty name adds no trailing "/".
    EXPECT_EQ(PathOf(MakeSafeSubLocation(relative, UStringRef<UTF8>())), "data");
    EXPECT_EQ(PathOf(MakeSafeSubLocation(relative, View("x/y"))), "data/x/y");
    // A directory that ends in "/" gets no second one.
    EXPECT_EQ(PathOf(MakeSafeSubLocation(FileLocationFromUTF8("/"), View("a/b"))), "/a/b");
    EXPECT_EQ(PathOf(MakeSafeSubLocation(FileLocationFromUTF8("/srv/"), View("a"))), "/srv/a");
    EXPECT_EQ(PathOf(MakeSafeSubLocation(FileLocationFromUTF8("/srv/"), View("../a"))), "/srv/a");
}
