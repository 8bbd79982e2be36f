/*
 * Writes file lists as MIME text into a temporary directory, reads them back with ReadFileList or
 * ReadSTDFileList, and checks headers, entries and errors. List, Entry, Signed and Mixed build the
 * text from the inside out, and Recorder notes the calls that reading makes. Read overwrites the
 * same file, "list", so one TempDir serves many reads but holds only the latest text. A failed
 * read must leave the Recorder without a call.
 */
#include "site/ReadFileList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SiteTestSupport.h"
#include "core/InvalidHexDigit.h"
#include "core/StackFull.h"
#include "site/FileListErrors.h"
#include "site/FileListHeaderSet.h"
#include "site/STDFileList.h"
#include "text/NamedEncodingTranscoder.h"
#include "text/time/TextToTime.h"

using namespace sitetest;

namespace {

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }
std::string Str(ConstData d) { return std::string(d.Chars(), d.Length()); }

// A "multipart/x-directory2" list with the given header lines and entry parts (each part's text after its
// own header block, which is empty unless the part text starts with a header line).
std::string List(const std::string& headers, const std::vector<std::string>& parts, const std::string& b = "==b==")
{
    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/x-directory2; boundary=\"" + b + "\"\r\n" + headers +
                       "\r\n";
    for (const std::string& part : parts)
        text += "--" + b + "\r\n" + part;
    return text + "--" + b + "--\r\n";
}

// The leading empty line closes the part's header block, so the fields are body text. The extra
// lines go before the closing empty line and must bring their own line ends; a field after that
// empty line would be ignored, as part 0 of the EntryFields test shows.
std::string Entry(const std::string& name, const std::string& extra = "")
{
    return "\r\ntype: FILE\r\nname: " + name + "\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\nurl: http://h.example.test/" +
           name + "\r\nsize: 5\r\n" + extra + "\r\n";
}

// Signed around a list: the signature part is never parsed, so any bytes do.
std::string Signed(const std::string& inner, const std::string& outerHeaders = "")
{
    // The wrapper takes header fields of its own, so a test can tell them from those of the inner
    // list. Each line in outerHeaders must end in CRLF.
    return "MIME-Version: 1.0\r\n" + outerHeaders +
           "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha256;"
           " boundary=\"==sig==\"\r\n\r\n--==sig==\r\n" +
           inner + "\r\n--==sig==\r\nContent-Type: application/pkcs7-signature\r\n\r\nnot parsed\r\n--==sig==--\r\n";
}

// Nested levels need different boundaries: with a repeated one, an inner delimiter would end the
// outer part.
std::string Mixed(const std::vector<std::string>& lists, const std::string& b = "==mix==")
{
    std::string text = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n";
    for (const std::string& l : lists)
        text += "--" + b + "\r\n" + l + "\r\n";
    return text + "--" + b + "--\r\n";
}

// Keeps the order of calls apart from their content, so a test can compare the sequence alone.
struct Recorder : FileListReceiver {
    std::vector<std::string> calls;
    FileListHeaderSet headers;
    std::vector<STDFileItem> items;
    void Start(const FileListHeaderSet& h) override
    {
        calls.push_back("start");
        headers = h;
    }
    void ReceiveFileListEntry(const STDFileItem& item) override
    {
        calls.push_back("entry");
        items.push_back(item);
    }
    void ReceiveEnd() override { calls.push_back("end"); }
};

Recorder Read(const TempDir& dir, const std::string& text)
{
    WriteBytes(dir / "list", text);
    Recorder r;
    ReadFileList(dir.Location("list"), r);
    return r;
}

std::vector<std::string> Names(const std::vector<STDFileItem>& items)
{
    std::vector<std::string> names;
    for (const STDFileItem& i : items)
        names.push_back(Str(i.fileName.NameURef()));
    return names;
}

}  // namespace

TEST(FileListReading, ListLevelHeaderFields)
{
    TempDir dir;
    const std::string headers = "VERSION: 10\r\nfullsiteurl: http://h.example.test/full\r\nfullsiteurlsize: 12 34\r\n"
                                "sitediffbaseurl: http://h.example.test/diff\r\nsitedifflist: 0011\r\n"
                                "sitedisplayname: =?utf-8?B?Q2Fmw6k=?=\r\nsource-versions: 3,1\r\nunique-id: 77\r\n"
                                "x-relevant-when: caf\xC3\xA9\r\nactionsiteepoch: Mon, 14 Dec 2026 01:02:03 +0000\r\n"
                                "x-unknown: ignored\r\n";
    // VERSION in capitals counts like version, and x-unknown is passed over.
    WriteBytes(dir / "list", List(headers, {Entry("a.txt")}));
    STDFileList list;
    FileListHeaderSet copy;
    // The 7 is the version to update from, and it decides diffURL: the list is at 10, the third
    // digit of 0011 allows a difference from 7, and so 7 is appended to the base URL.
    ReadSTDFileList(dir.Location("list"), 7, list, copy);
    EXPECT_EQ(Read(dir, List(headers, {Entry("a.txt")})).calls, (std::vector<std::string>{"start", "entry", "end"}));
    EXPECT_EQ(list.version, 10u);
    EXPECT_EQ(Str(list.fullSiteURL.UTextWithFragment()), "http://h.example.test/full");
    // Spaces inside the number are dropped: "12 34" is 1234.
    EXPECT_EQ(list.fullSiteSize, 1234u);
    EXPECT_EQ(Str(list.diffURL.UTextWithFragment()), "http://h.example.test/diff7");
    EXPECT_EQ(Str(list.displayName.Ref()), "Caf\xC3\xA9");
    EXPECT_EQ(Str(list.relevance.Ref()), "caf\xC3\x83\xC2\xA9");  // raw bytes read as ISO-8859-1
    EXPECT_EQ(list.sourceVersions.parts[0], 3u);
    EXPECT_EQ(list.sourceVersions.parts[1], 1u);
    EXPECT_EQ(list.uniqueId, 77u);
    EXPECT_TRUE(list.hasActionSiteEpoch);
    EXPECT_EQ(Instant(list.actionSiteEpoch), Instant(TextToTime(U8("Mon, 14 Dec 2026 01:02:03 +0000"))));
    EXPECT_EQ(Str(copy.SiteDifferenceList()), "0011");
    ASSERT_EQ(list.Count(), 1u);

    // Bad numbers leave the default; a character set other than the three fails the read.
    WriteBytes(dir / "list", List("version: 12a\r\nfullsiteurlsize: -1\r\n", {Entry("a.txt")}));
    ReadSTDFileList(dir.Location("list"), 0, list);
    // The list object still held 10 and 1234 from the first read, so the zeros also show that a
    // new read does not keep old values.
    EXPECT_EQ(list.version, 0u);
    EXPECT_EQ(list.fullSiteSize, 0u);
    WriteBytes(dir / "list", List("sitedisplayname: =?koi8-r?B?wcLX?=\r\n", {Entry("a.txt")}));
    EXPECT_THROW(ReadSTDFileList(dir.Location("list"), 0, list), EncodingUnknownToSimpleIANATranscoder);
}

TEST(FileListReading, DifferenceURLAndURLCapacity)
{
    FileListHeaderSet set;
    set.version = 10;
    set.differenceBaseURL << ConstData("http://h.example.test/d");
    set.differenceList << ConstData("0011");
    // Digit i of the difference list stands for version 10 - 1 - i. From 7, i is 2 and the digit
    // is 1, so there is a URL; 9 and 8 meet zeros. 5 and 0 lie past the four digits, and 10 and 11
    // are not older than the list, so these give an empty URL.
    struct {
        uint32_t from;
        const char* url;
    } cases[] = {{7, "http://h.example.test/d7"}, {6, "http://h.example.test/d6"}, {9, ""}, {8, ""},
                 {5, ""}, {10, ""}, {11, ""}, {0, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(Str(set.SiteDifferenceURL(c.from).UTextWithFragment()), c.url) << c.from;

    FileListHeaderSet urls;
    // 255 bytes still fit. A text that is too long is not cut: 300 bytes leave the field empty,
    // since a shortened URL would name something else.
    urls.fullSiteURL << ConstData(std::string(255, 'u').data(), 255);
    EXPECT_EQ(urls.FullSiteURLText().Length(), 255u);
    urls.fullSiteURL.Clear();
    urls.fullSiteURL << ConstData(std::string(300, 'u').data(), 300);
    EXPECT_TRUE(urls.FullSiteURLText().IsEmpty());
    EXPECT_TRUE(urls.FullSiteURL().UTextWithFragment().IsEmpty());
}

TEST(FileListReading, EntryFields)
{
    TempDir dir;
    // 40 and 64 hex digits are the lengths of a SHA-1 and a SHA-256 digest; the differing letters
    // show which field a hash came from.
    const std::string sha1a(40, 'a');
    const std::string sha1b(40, 'b');
    // Six parts give four items, because parts 2 and 3 are left out. The part numbers in the
    // comments are not positions in r.items, which follows the sorted names.
    const std::vector<std::string> parts = {
        // 0: complete, fields in capitals, sizes with spaces, percent-encoded name.
        "\r\nTYPE: FILE\r\nName: my%20file.txt\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\n"
        "URL: http://h.example.test/my%20file.txt\r\nSize: 12 34\r\nSHA1: " + sha1a +
            "\r\ncreation-versions: 2\r\n\r\nlines after the field block: ignored\r\n",
        // 1: utf8url wins over an undecodable url; a hashinfo sha1 wins over "sha1"; the first of an algorithm.
        "\r\ntype: FILE\r\nname: b.txt\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\nurl: http://h/%FF%FE\r\n"
        "utf8url: http://h.example.test/b\r\nsha1: " + sha1a + "\r\nhashinfo: sha1, " + sha1b +
            "\r\nhashinfo: sha256, " + std::string(64, '1') + "\r\nhashinfo: sha256, " + std::string(64, '2') +
            "\r\nsize: 12a\r\nmodification-versions: 0,0\r\ncreation-versions: 1,2\r\n",
        // 2: utf8name without name: dropped.
        "\r\ntype: FILE\r\nutf8name: c.txt\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\nurl: http://h/c\r\n",
        // 3: not text/plain: skipped whole.
        "Content-Type: application/octet-stream\r\n\r\ntype: FILE\r\nname: d.txt\r\nmodified: Tue, 15 Dec 2026 "
        "05:50:36 +0000\r\nurl: http://h/d\r\n",
        // 4: agent transform present: encrypted-data ignored; agent-sha1 kept.
        "\r\ntype: FILE\r\nname: e.txt\r\nmodified: Tue, 15 Dec 2026 05:50:36 +0000\r\nurl: http://h/e\r\n"
        "agent-transform: AAE=\r\nagent-size: 9\r\nagent-sha1: " + sha1b + "\r\nencrypted-data: AAAA\r\n",
        // 5: encrypted-data without a transform; agent-size not used; a long type cut to 32 bytes.
        "\r\ntype: " + std::string(40, 'T') + "\r\nutf8name: f%C3%A9.txt\r\nname: f\r\nmodified: Tue, 15 Dec 2026 "
        "05:50:36 +0000\r\nurl: http://h/f\r\nencrypted-data: AQID\r\nagent-size: 9\r\n",
    };
    // The source versions must cover the entries' versions, 2 and 1,2, or merging would filter
    // those entries out.
    const Recorder r = Read(dir, List("source-versions: 5,5\r\n", parts));
    // ASSERT stops the test on a wrong count, since items 0 to 3 are indexed below.
    ASSERT_EQ(r.items.size(), 4u);
    EXPECT_EQ(r.calls.front(), "start");
    EXPECT_EQ(r.calls.back(), "end");
    // Merged output is sorted by name: b, e, f..., my file.
    EXPECT_EQ(Names(r.items), (std::vector<std::string>{"b.txt", "e.txt", "f\xC3\xA9.txt", "my file.txt"}));

    const STDFileItem& my = r.items[3];
    EXPECT_EQ(my.size, 1234u);
    ASSERT_EQ(my.hashes.size(), 1u);
    EXPECT_EQ(my.hashes[0].AsHexString(), sha1a);
    EXPECT_EQ(my.modificationVersions.parts[0], 2u);  // defaults to the creation versions
    EXPECT_EQ(Str(my.url.UTextWithFragment()), "http://h.example.test/my%20file.txt");

    const STDFileItem& b = r.items[0];
    EXPECT_EQ(Str(b.url.UTextWithFragment()), "http://h.example.test/b");
    ASSERT_EQ(b.hashes.size(), 2u);
    EXPECT_EQ(b.hashes[0].AsHexString(), sha1b);
    EXPECT_EQ(b.hashes[1].AsHexString(), std::string(64, '1'));
    // "12a" is no number, so the size stays 0, yet the entry is kept.
    EXPECT_EQ(b.size, 0u);
    // The text says 0,0, which counts as not given, so the creation versions 1,2 take over.
    EXPECT_EQ(b.modificationVersions.parts[1], 2u);

    const STDFileItem& e = r.items[1];
    // The agent size counts only together with a transform: this entry has one and keeps 9, while
    // the next one has none and its agent-size of 9 reads as 0.
    EXPECT_EQ(e.agentTransform.Type(), STDFileTransform::cCompressed);
    EXPECT_EQ(e.agentSize, 9u);
    ASSERT_EQ(e.agentHashes.size(), 1u);
    EXPECT_TRUE(e.encryptedMetadata.empty());

    // Here utf8name wins over the plain name "f". Part 2 shows that utf8name without name is not
    // enough.
    const STDFileItem& f = r.items[2];
    EXPECT_EQ(Str(f.type.Ref()), std::string(32, 'T'));
    EXPECT_EQ(f.encryptedMetadata, "\x01\x02\x03");
    EXPECT_EQ(f.agentSize, 0u);
}

TEST(FileListReading, FailuresDeliverNothing)
{
    TempDir dir;
    struct Case {
        std::string text;
        const char* why;
    } notLists[] = {
        {"", "empty file"},
        {"Content-Type: text/plain\r\n\r\nhello\r\n", "text/plain"},
        {"Subject: none\r\n\r\n", "no content type"},
    };
    for (const Case& c : notLists) {
        WriteBytes(dir / "list", c.text);
        Recorder r;
        EXPECT_THROW(ReadFileList(dir.Location("list"), r), NotAFileList) << c.why;
        // The exception alone would not prove enough: empty calls also show that no Start was sent
        // before the kind of file was known.
        EXPECT_TRUE(r.calls.empty()) << c.why;
    }
    // A bad "hashinfo" in the last entry: nothing at all reaches the receiver.
    WriteBytes(dir / "list", List("", {Entry("a.txt"), Entry("b.txt", "hashinfo: sha1\r\n")}));
    Recorder bad;
    EXPECT_THROW(ReadFileList(dir.Location("list"), bad), BadHashInfo);
    // a.txt was complete and valid before the bad b.txt was met, so entries have to be held back
    // until the whole text is read.
    EXPECT_TRUE(bad.calls.empty());
    // An agent transform that is no binary transform (version 1).
    WriteBytes(dir / "list", List("", {Entry("a.txt", "agent-transform: AQE=\r\n")}));
    Recorder badTransform;
    EXPECT_THROW(ReadFileList(dir.Location("list"), badTransform), InvalidSTDFileTransform);
    EXPECT_TRUE(badTransform.calls.empty());
    // multipart/mixed inside a signed level is not a list.
    WriteBytes(dir / "list", Signed(Mixed({List("", {Entry("a.txt")})})));
    // The order of the wrappers matters: mixed around signed is accepted in the next test, signed
    // around mixed is not.
    Recorder insideSigned;
    EXPECT_THROW(ReadFileList(dir.Location("list"), insideSigned), NotAFileList);
    // Eleven open multipart/mixed levels.
    std::string nested = List("", {Entry("deep")});
    // m0 is the innermost level and m10 the outermost. Ten open levels are the most allowed, as
    // the second loop shows by reading its entry.
    for (int i = 0; i < 11; ++i)
        nested = Mixed({nested}, "m" + std::to_string(i));
    WriteBytes(dir / "list", nested);
    Recorder deep;
    EXPECT_THROW(ReadFileList(dir.Location("list"), deep), StackFull);
    nested = List("", {Entry("deep")});
    for (int i = 0; i < 10; ++i)
        nested = Mixed({nested}, "m" + std::to_string(i));
    EXPECT_EQ(Names(Read(dir, nested).items), (std::vector<std::string>{"deep"}));
}

TEST(FileListReading, SignedCompressedAndMixedFormsGiveTheSameList)
{
    TempDir dir;
    const std::string inner = List("version: 7\r\nsource-versions: 1\r\n", {Entry("b.txt"), Entry("a.txt")});
    const Recorder plain = Read(dir, inner);
    // The wrapper claims version 5 and the list 7; 7 must come out.
    const Recorder wrapped = Read(dir, Signed(inner, "version: 5\r\n"));
    // Compression goes around the signed text, so reading has to undo it before it can find the
    // signed level.
    const Recorder compressed = Read(dir, CompressedForm(Signed(inner), 0));
    // The plain form is in the loop as well, so its calls, version and sorted names are checked
    // against fixed values and not just against the other forms.
    for (const Recorder* r : {&plain, &wrapped, &compressed}) {
        EXPECT_EQ(r->calls, (std::vector<std::string>{"start", "entry", "entry", "end"}));
        EXPECT_EQ(r->headers.version, 7u);
        EXPECT_EQ(Names(r->items), (std::vector<std::string>{"a.txt", "b.txt"}));
        ASSERT_EQ(r->items.size(), plain.items.size());
        for (size_t i = 0; i < r->items.size(); ++i)
            EXPECT_TRUE(r->items[i] == plain.items[i]);
    }
    // Header fields of the wrapper do not reach the list.
    EXPECT_EQ(Read(dir, Signed(List("", {Entry("a.txt")}), "version: 5\r\n")).headers.version, 0u);

    // Two lists in one message: one Start and one ReceiveEnd for the merged list.
    const std::string second = List("version: 8\r\nsource-versions: 2\r\n", {Entry("c.txt", "creation-versions: 2\r\n")});
    const Recorder mixed = Read(dir, Mixed({Signed(inner), Signed(second)}));
    EXPECT_EQ(mixed.calls.front(), "start");
    EXPECT_EQ(std::count(mixed.calls.begin(), mixed.calls.end(), "start"), 1);
    EXPECT_EQ(std::count(mixed.calls.begin(), mixed.calls.end(), "end"), 1);
    // The second list has source versions 2 against 1, so its version 8 replaces 7.
    EXPECT_EQ(mixed.headers.version, 8u);
}
