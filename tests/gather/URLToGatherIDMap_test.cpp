// Site numbering kept in a real map file: golden bytes, the older binary map, damaged files.

#include <gtest/gtest.h>

#include <string>

#include "GatherTestSupport.h"
#include "gather/URLToGatherIDMap.h"

using namespace gathertest;

namespace {

const char kHead[] = "<?xml version=\"1.0\"?>\r\n";

std::string Pair(uint32_t id, const std::string& key)
{
    return "\r\n\t<UrlToIdPair ID=\"" + std::to_string(id) + "\">" + key + "</UrlToIdPair>";
}

std::string Record(uint32_t id, const std::string& key, uint32_t length = 0)
{
    const uint32_t n = length ? length : uint32_t(8 + key.size());
    std::string bytes;
    for (uint32_t v : {n, id})
        for (int i = 0; i < 4; ++i) bytes += char((v >> (8 * i)) & 0xFF);
    return bytes + key;
}

URL U(const std::string& text) { return URL(Ref(text)); }

class MapTest : public GatherTest {
protected:
    FileLocation Dir() const { return FileLocation(Ref(Root())); }
    std::string MapFile() const { return Root() + "/qvemapfile.xml"; }
    std::string OldFile() const { return Root() + "/qvemapfile"; }
};

const std::string kA = "http://r.example.test:52311/cgi-bin/kivgather.exe/actionsite";
const std::string kB = "http://r.example.test:52311/cgi-bin/kivgather.exe/opsite1";
const std::string kC = "http://r.example.test:52311/cgi-bin/kivgather.exe/opsite2";
const std::string kD = "http://r.example.test:52311/cgi-bin/kivgather.exe/CustomSite_x";

}  // namespace

TEST_F(MapTest, GoldenBytesOfAddsAndRemovals)
{
    URLToGatherIDMap map(Dir());
    EXPECT_EQ(ReadFile(MapFile()), std::string(kHead) + "<URLtoID NextID=\"1\"></URLtoID>");
    EXPECT_EQ(map.GetOrAddID(U(kA)), 1u);
    EXPECT_EQ(map.GetOrAddID(U(kB)), 2u);
    EXPECT_EQ(map.GetOrAddID(U(kC)), 3u);
    EXPECT_EQ(map.RemoveURL(U(kB + "?again")), 2u);
    EXPECT_EQ(map.RemoveURL(U(kB)), 0u);
    EXPECT_EQ(map.GetOrAddID(U(kD)), 4u);
    EXPECT_EQ(ReadFile(MapFile()), std::string(kHead) + "<URLtoID NextID=\"5\">" + Pair(4, kD) + Pair(1, kA) +
                                       Pair(3, kC) + "\r\n</URLtoID>");

    // A second start reads the same state back and writes nothing.
    const std::string before = ReadFile(MapFile());
    URLToGatherIDMap again(Dir());
    EXPECT_EQ(again.NextID(), 5u);
    EXPECT_EQ(again.GetID(U(kC)), 3u);
    EXPECT_EQ(Str(again.GetURL(4)), kD);
    EXPECT_THROW(again.GetURL(2), NoSuchGatherSiteID);
    EXPECT_EQ(Str(again.GetURLDisplayString(2)), "No URL for provided ID.");
    EXPECT_EQ(ReadFile(MapFile()), before);
}

TEST_F(MapTest, SiteKeys)
{
    URLToGatherIDMap map(Dir());
    const uint32_t id = map.GetOrAddID(U(kA));
    EXPECT_EQ(map.GetOrAddID(U(kA + "?x=1#frag")), id);
    EXPECT_EQ(map.GetID(U(kA + "#f")), id);
    EXPECT_NE(map.GetOrAddID(U("HTTP://r.example.test:52311/cgi-bin/kivgather.exe/actionsite")), id);
    EXPECT_NE(map.GetOrAddID(U("http://R.example.test:52311/cgi-bin/kivgather.exe/actionsite")), id);
    const std::string before = ReadFile(MapFile());
    for (const char* keyless : {"http://r.example.test", "//r.example.test/g/actionsite", "http:/g/actionsite",
                                "actionsite"}) {
        SCOPED_TRACE(keyless);
        EXPECT_EQ(map.GetID(U(keyless)), 0u);
        EXPECT_EQ(map.GetOrAddID(U(keyless)), 0u);
        EXPECT_EQ(map.RemoveURL(U(keyless)), 0u);
    }
    EXPECT_EQ(ReadFile(MapFile()), before);
}

TEST_F(MapTest, FilesOfOtherShapesAndTheOlderMap)
{
    // First attribute and any element names count.
    WriteFile(MapFile(), "<Other Counter=\"9\"><Pair Number=\"4\">" + kA + "</Pair><Pair N=\"5\">not a url</Pair></Other>");
    {
        URLToGatherIDMap map(Dir());
        EXPECT_EQ(map.NextID(), 9u);
        EXPECT_EQ(map.GetID(U(kA)), 4u);
        EXPECT_EQ(map.GetMapCopy().size(), 1u);
    }

    // The older map is read, written as XML and removed.
    ::unlink(MapFile().c_str());
    WriteFile(OldFile(), Record(7, kA) + Record(3, kB) + Record(0, "", 8) + "trailing");
    {
        URLToGatherIDMap map(Dir());
        EXPECT_EQ(map.NextID(), 8u);
        EXPECT_EQ(map.GetID(U(kA)), 7u);
        EXPECT_EQ(map.GetID(U(kB)), 3u);
    }
    EXPECT_FALSE(Exists(OldFile()));
    EXPECT_EQ(ReadFile(MapFile()), std::string(kHead) + "<URLtoID NextID=\"8\">" + Pair(7, kA) + Pair(3, kB) +
                                       "\r\n</URLtoID>");

    // A damaged map: kept beside as .bad; an older map with a bad second record gives its first ID + 1.
    const struct {
        std::string xml;
        std::string old;
        uint32_t next;
    } damaged[] = {
        {"<URLtoID NextID=\"3\"><P ID=\"1\">" + kA + "</P><P ID=\"2\">" + kA + "</P></URLtoID>", "", 1},
        {"<URLtoID NextID=\"x\"></URLtoID>", Record(7, kA) + Record(3, kB, 2000), 8},
        {"<URLtoID NextID=\"3\"><P ID=\"1\">" + kA, "", 1},
        {"<URLtoID NextID=\"3\"><P>" + kA + "</P></URLtoID>", Record(4, kC), 5},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.xml);
        WriteFile(MapFile(), c.xml);
        if (!c.old.empty()) WriteFile(OldFile(), c.old);
        URLToGatherIDMap map(Dir());
        EXPECT_EQ(map.NextID(), c.next);
        EXPECT_EQ(ReadFile(MapFile() + ".bad"), c.xml);
        EXPECT_FALSE(Exists(OldFile()));
        EXPECT_EQ(ReadFile(MapFile()).rfind(std::string(kHead) + "<URLtoID NextID=\"" + std::to_string(c.next), 0), 0u);
        if (c.next == 5) {
            EXPECT_EQ(map.GetID(U(kC)), 4u);
        }
        if (c.next == 8) {
            EXPECT_TRUE(map.GetMapCopy().empty());
        }
    }
}
