/*
 * Feeds small file lists to FileListMerger and checks which entries and header values come out. A
 * test entry is a short spec of name and versions; Item puts the whole spec into the URL fragment
 * and Result reads it back, so the expected strings show which copy of a file won. Merge finishes
 * one leaf list, from StartLeafList to ReceiveEnd, before it begins the next, and asks for the
 * merged list last.
 */
#include "site/FileListMerger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ManyVersion.h"

namespace {

ManyVersion V(const char* text) { return TextToManyVersion(ConstData(text, std::char_traits<char>::length(text))); }

UStringRef<UTF8> Ref(const std::string& s)
{
    // The view points into s and owns nothing, so s must outlive it.
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    return UStringRef<UTF8>(b, b + s.size());
}

// name@creation/modification, e.g. "a.txt@1/2"; "a.txt@2" has both at 2.
STDFileItem Item(const std::string& spec)
{
    // "e.txt@2/1" gives created 2 and modified 1. Without an @ both stay empty text, which makes
    // an unversioned entry.
    const size_t at = spec.find('@');
    const std::string name = spec.substr(0, at);
    std::string created = at == std::string::npos ? "" : spec.substr(at + 1);
    std::string modified = created;
    const size_t slash = created.find('/');
    if (slash != std::string::npos) {
        modified = created.substr(slash + 1);
        created = created.substr(0, slash);
    }
    return STDFileItem(U8("FILE"), URL(Ref("http://h.example.test/" + name + "#" + spec)), Ref(name), Instant(0), 1, {},
                       V(created.c_str()), V(modified.c_str()), U8(""));
}

struct ListSpec {
    const char* sourceVersions;
    uint32_t version;
    std::vector<std::string> entries;
};

struct Result : FileListReceiver {
    FileListHeaderSet headers;
    std::vector<std::string> entries;  // the URL fragment tells which copy
    void Start(const FileListHeaderSet& h) override { headers = h; }
    void ReceiveFileListEntry(const STDFileItem& item) override
    {
        const UStringRef<UTF8> url = item.url.UTextWithFragment();
        const std::string text(reinterpret_cast<const char*>(url.begin()), url.SizeInUnits());
        // With no # in the text, npos + 1 wraps to 0 and the whole text is kept.
        entries.push_back(text.substr(text.find('#') + 1));
    }
    void ReceiveEnd() override {}
};

Result Merge(const std::vector<ListSpec>& lists)
{
    FileListMerger merger;
    for (const ListSpec& list : lists) {
        FileListHeaderSet headers;
        headers.sourceVersions = V(list.sourceVersions);
        headers.version = list.version;
        FileListReceiver& leaf = merger.StartLeafList();
        leaf.Start(headers);
        for (const std::string& e : list.entries)
            leaf.ReceiveFileListEntry(Item(e));
        leaf.ReceiveEnd();
    }
    Result result;
    merger.PutMergedFileList(result);
    return result;
}

}  // namespace

TEST(FileListMerger, MergingCases)
{
    // An entry must not be newer than its list's source versions: with 3, d.txt@4 goes, and so
    // does e.txt@2/1, whose modification is older than its creation. An entry missing from a list
    // that covers its versions is gone: first.txt@1 is lost to a list at 2, and y.txt@1 stays out
    // of a merge already at 2. Where neither source covers the other, files of both stay, the
    // earlier copy of a shared name wins, and 1,0 with 0,1 becomes 1,1.
    struct Case {
        const char* what;
        std::vector<ListSpec> lists;
        std::vector<std::string> expected;
        uint32_t version;
        const char* sourceVersions;
    } cases[] = {
        {"one list: filtered and sorted ignoring ASCII case",
         {{"3", 4, {"c.txt@1", "B.txt@2", "a.txt@3", "d.txt@4", "e.txt@2/1"}}},
         {"a.txt@3", "B.txt@2", "c.txt@1"}, 4, "3"},
        {"no source versions: only unversioned entries",
         {{"", 1, {"a.txt", "b.txt@1", "c.txt@0"}}},
         {"a.txt", "c.txt@0"}, 1, ""},
        {"source versions 1 then 2",
         {{"1", 1, {"both.txt@1", "first.txt@1"}}, {"2", 2, {"both.txt@2", "second.txt@2"}}},
         {"both.txt@2", "second.txt@2"}, 2, "2"},
        {"two sources that do not dominate each other",
         {{"1,0", 5, {"both.txt@1,0", "left.txt@1,0"}}, {"0,1", 6, {"both.txt@0,1", "right.txt@0,1"}}},
         {"both.txt@1,0", "left.txt@1,0", "right.txt@0,1"}, 5, "1,1"},
        {"names differing in case are different files (their order is open)",
         {{"1", 1, {"a.txt@1", "A.txt@1"}}, {"1", 2, {"a.txt@1/1"}}},
         {"A.txt@1", "a.txt@1/1"}, 2, "1"},
        {"an older list does not replace newer entries",
         {{"2", 2, {"x.txt@2"}}, {"1", 1, {"x.txt@1", "y.txt@1"}}},
         {"x.txt@2"}, 2, "2"},
        // An entry is matched only against the earlier lists' result: a name twice in one list stays twice
        // until a later list names it.
        {"a name twice in one list stays twice (their order is open)",
         {{"1", 1, {"a.txt@1", "a.txt@0/1"}}, {"1", 2, {"b.txt@1"}}},
         {"a.txt@0/1", "a.txt@1", "b.txt@1"}, 2, "1"},
        {"a name twice in an earlier list is kept once when a later list names it",
         {{"1", 1, {"a.txt@1", "a.txt@0/1"}}, {"2", 2, {"a.txt@2"}}},
         {"a.txt@2"}, 2, "2"},
    };
    for (const Case& c : cases) {
        Result r = Merge(c.lists);
        // The words "order is open" in a case's text switch this sorting on, so keep them when
        // rewording. In the other cases the merger's own order is compared.
        if (std::string(c.what).find("order is open") != std::string::npos)
            std::sort(r.entries.begin(), r.entries.end());
        EXPECT_EQ(r.entries, c.expected) << c.what;
        // The version comes from the later list if its source versions equal or exceed the earlier
        // ones, otherwise from the earlier list: 1,0 then 0,1 gives 5, not 6.
        EXPECT_EQ(r.headers.version, c.version) << c.what;
        EXPECT_TRUE(r.headers.sourceVersions == V(c.sourceVersions)) << c.what;
    }
}

TEST(FileListMerger, SingleListHeaderSetPassesWhole)
{
    FileListMerger merger;
    FileListHeaderSet headers;
    headers.sourceVersions = V("4");
    headers.version = 9;
    headers.uniqueId = 33;
    headers.fullSiteURL << ConstData("http://h.example.test/full");
    // Here the merger itself receives the one list, without StartLeafList.
    merger.Start(headers);
    merger.ReceiveEnd();
    Result r;
    merger.PutMergedFileList(r);
    EXPECT_EQ(r.headers.uniqueId, 33u);
    EXPECT_EQ(r.headers.version, 9u);
    EXPECT_TRUE(r.headers.FullSiteURLText() == ConstData("http://h.example.test/full"));
}
