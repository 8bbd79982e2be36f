// The text of the DownloadRequest exchange: target and response lines, their bodies, and the bounds on
// bodies from peers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DownloadTestSupport.h"
#include "core/Buffer.h"
#include "core/DataReader.h"
#include "crypto/HashAlgorithmNames.h"
#include "download/DownloadRequestText.h"
#include "text/PercentCoding.h"

using namespace downloadtest;

namespace {

const std::string cSHA1Hex(40, '1');    // SHA1(0x11)
const std::string cSHA256Hex(64, 'a');  // SHA256(0xaa)

DownloadRequestTarget ReadTarget(const std::string& line) { return TextToDownloadRequestTarget(Ref(line)); }
DownloadResponse ReadResponseLine(const std::string& line) { return TextToDownloadResponse(Ref(line)); }

// A body that comes as a socket gives it: as much as the reader asks for and has arrived, counting the asks.
class CountingReader : public ConstDataReader {
public:
    explicit CountingReader(const std::string& body) : ConstDataReader(ConstData(body.data(), body.size())) {}
    using DataReader::operator>>;
    DataReader& operator>>(Buffer& out) override
    {
        ++reads;
        return ConstDataReader::operator>>(out);
    }
    int reads = 0;
};

// A body that arrives a few bytes at a time: every line and line end may be cut anywhere.
class TricklingReader : public ConstDataReader {
public:
    TricklingReader(const std::string& body, std::size_t most)
        : ConstDataReader(ConstData(body.data(), body.size())), m_most(most)
    {
    }
    using DataReader::operator>>;
    DataReader& operator>>(Buffer& out) override
    {
        Buffer part(out.position, out.position + std::min<std::size_t>(m_most, out.end - out.position));
        ConstDataReader::operator>>(part);
        out.position = part.position;
        return *this;
    }

private:
    std::size_t m_most;
};

std::vector<DownloadRequestTarget> ReadPosted(DataReader& in)
{
    PostedTargets posted;
    ReadDownloadRequest(in, posted);
    return posted.Targets();
}

}  // namespace

TEST(DownloadRequestText, TargetLinesAreWrittenAndReadBack)
{
    struct Case {
        DownloadRequestTarget target;
        std::string line;
        std::vector<OpenSSLHashValue> hashesReadBack;
    };
    const Case cases[] = {
        {DownloadRequestTarget::URLRequest(42), "aid=42,index=null,sha1=null,size=null,url=null", {}},
        {DownloadRequestTarget::Indexed(7, 2, URL(U8("f/g h")), NullOr<OpenSSLHashValue>(), uint64_t(5)),
         "aid=7,index=2,sha1=null,size=5,url=f%2fg%20h", {}},
        // The SHA-1 digest goes third whatever its place in the list, and comes back first.
        {DownloadRequestTarget::Dynamic(9, {SHA256(0xaa), SHA1(0x11)}, 10, URL(U8("http://h/a,b=c"))),
         "aid=9,index=null,sha1=" + cSHA1Hex + ",size=10,url=http%3a%2f%2fh%2fa%2cb%3dc,sha256=" + cSHA256Hex,
         {SHA1(0x11), SHA256(0xaa)}},
        {DownloadRequestTarget::Indexed(1, 1, URL(U8("u")), SHA256(0xaa), NullOr<uint64_t>()),
         "aid=1,index=1,sha1=null,size=null,url=u,sha256=" + cSHA256Hex, {SHA256(0xaa)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Str(DownloadRequestTargetToText(c.target)), c.line);
        const DownloadRequestTarget back = ReadTarget(c.line);
        EXPECT_EQ(back.GetHashes().size(), c.hashesReadBack.size());
        for (std::size_t i = 0; i < c.hashesReadBack.size() && i < back.GetHashes().size(); ++i)
            EXPECT_TRUE(back.GetHashes()[i] == c.hashesReadBack[i]) << i;
        EXPECT_TRUE(NullOrEqual(back.GetActionID(), c.target.GetActionID()));
        EXPECT_TRUE(NullOrEqual(back.GetIndex(), c.target.GetIndex()));
        EXPECT_TRUE(NullOrEqual(back.GetSize(), c.target.GetSize()));
        EXPECT_TRUE(NullOrEqual(back.GetURL(), c.target.GetURL()));
    }
    EXPECT_EQ(ReadTarget(cases[1].line), cases[1].target);
}

TEST(DownloadRequestText, TargetLinesThatAreNoTarget)
{
    const std::string sha1 = "sha1=" + cSHA1Hex;
    const std::string bad[] = {
        "aid=x,index=null,sha1=null,size=null,url=null",           // not a numeral
        "aid=4294967296,index=null,sha1=null,size=null,url=null",  // beyond 32 bits
        "aid=1,index=null," + sha1 + ",size=3,url=u," + sha1,      // SHA-1 twice
        "aid=1,index=null,sha1=null,size=3,url=u,sha256=" + cSHA256Hex + ",SHA-256=" + cSHA256Hex,
        "aid=1,index=1,sha1=null,size=null,url=u,md4=00",          // unknown algorithm with a digest
        "aid=1,index=1,sha1=null,size=null,url=u,",                // ends with ","
        "aid=1,index=1,sha1=zz,size=null,url=u",                   // not hexadecimal
        // A digest is due where the value is not "null": none, or one lone digit, is no digest.
        "aid=1,index=1,sha1=,size=null,url=u",
        "aid=1,index=1,sha1=1,size=null,url=u",
        "aid=1,index=1,sha1=null,size=null,url=u,sha256=",
        "aid=1,index=null,sha1=null,size=null,url=u",              // a URL alone forms no kind
        "aid=1,index=1",                                           // fields missing
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        EXPECT_THROW(ReadTarget(line), NotADownloadRequestTarget);
    }

    // A null SHA-1 field takes no algorithm; a null field of an unknown algorithm is not looked at; the keys
    // of the positional fields are not compared.
    const DownloadRequestTarget late = ReadTarget("aid=1,index=null,sha1=null,size=3,url=u," + sha1);
    ASSERT_EQ(late.GetHashes().size(), 1u);
    EXPECT_TRUE(late.IsDynamic());
    EXPECT_TRUE(ReadTarget("aid=1,index=1,sha1=null,size=null,url=u,md4=null").IsIndexed());
    EXPECT_EQ(ReadTarget("a=42,b=null,sha1=null,c=null,d=null"), DownloadRequestTarget::URLRequest(42));
}

TEST(DownloadRequestText, ResponseLines)
{
    const DownloadResponse sha256(uint32_t(1), uint32_t(2), SHA256(0xaa), DownloadResponse::ActiveDownloadsNoSpace);
    EXPECT_EQ(Str(DownloadResponseToText(sha256)), "aid=1,index=2,sha256=" + cSHA256Hex + ",status=ActiveDownloadsNoSpace");
    EXPECT_EQ(ReadResponseLine(Str(DownloadResponseToText(sha256))), sha256);
    const DownloadResponse odd(uint32_t(1), uint32_t(2), NullOr<OpenSSLHashValue>(),
                               static_cast<DownloadResponse::Status>(7));
    EXPECT_EQ(Str(DownloadResponseToText(odd)), "aid=1,index=2,hash=null,status=Unknown");

    const DownloadResponse notAvailable = ReadResponseLine("aid=3,index=1,hash=null,status=NotAvailable");
    EXPECT_EQ(notAvailable, DownloadResponse(uint32_t(3), uint32_t(1), NullOr<OpenSSLHashValue>(), DownloadResponse::InProcess));
    const DownloadResponse byHash = ReadResponseLine("aid=null,index=null,hash=" + cSHA1Hex + ",status=Available,x=1");
    ASSERT_TRUE(byHash.hash);
    EXPECT_TRUE(*byHash.hash == SHA1(0x11));
    EXPECT_TRUE(byHash.actionID.IsNull());
    EXPECT_EQ(byHash.status, DownloadResponse::Available);
    // The answer about an action's URL request names the action alone, and meets the request by its keys.
    const DownloadResponse urlAnswer = ReadResponseLine("aid=7,index=null,hash=null,status=Available");
    EXPECT_EQ(urlAnswer, DownloadResponse(DownloadRequestTarget::URLRequest(7), DownloadResponse::Available));
    EXPECT_TRUE(DownloadResponseKeys(urlAnswer) == DownloadResponseKeys(DownloadRequestTarget::URLRequest(7)));

    const std::string bad[] = {
        "aid=null,index=null,hash=null,status=Available",  // identifies nothing
        "aid=null,index=7,hash=null,status=Available",     // an index of no action
        "aid=1,index=2,hash=null,status=Unknown",
        "aid=x,index=2,hash=null,status=Available",
        "aid=1,index=2,md4=00,status=Available",
        "aid=null,index=null,hash=,status=Available",  // no digest where one is due
        "aid=1,index=2,sha256=,status=Available",
        "aid=1,index=2,hash=null",
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        try {
            ReadResponseLine(line);
            ADD_FAILURE() << "read";
        } catch (const NotADownloadResponse& e) {
            EXPECT_EQ(Str(e.uwhat()), line);
        }
    }
}

TEST(DownloadRequestText, Bodies)
{
    EXPECT_EQ(WriteRequest({}), "0\n");
    EXPECT_EQ(WriteResponse({}), "0\n");
    EXPECT_TRUE(ReadRequest("abc").empty());
    EXPECT_TRUE(ReadRequest("7\n").empty());

    const std::string line = "aid=42,index=null,sha1=null,size=null,url=null";
    const std::vector<DownloadRequestTarget> two{DownloadRequestTarget::URLRequest(42),
                                                 DownloadRequestTarget::URLRequest(43)};
    EXPECT_EQ(WriteRequest(two), "0\n" + line + "\naid=43,index=null,sha1=null,size=null,url=null\n");
    EXPECT_EQ(ReadRequest(WriteRequest(two)), two);
    EXPECT_EQ(ReadRequest("0\r\n\r\n" + line + "\r\n").size(), 1u);
    EXPECT_EQ(ReadRequest("0\r" + line).size(), 1u);  // a last line without a break
    EXPECT_TRUE(ReadRequest(line + "\n").empty());     // the first line is the version
    EXPECT_THROW(ReadRequest("0\n" + line + "\nbad\n"), NotADownloadRequestTarget);

    const std::vector<DownloadResponse> responses{
        DownloadResponse(DownloadRequestTarget::URLRequest(5), DownloadResponse::InProcess)};
    EXPECT_EQ(WriteResponse(responses), "0\naid=5,index=null,hash=null,status=InProcess\n");
    EXPECT_EQ(ReadResponse(WriteResponse(responses)), responses);
    EXPECT_EQ(ReadResponse("0\naid=5,index=1,hash=null,status=Available\n").size(), 1u);
}

// A hundred targets' request (about 10 KiB) is taken from its channel in one read, each read a system call on a
// request's socket; a body larger than one read still comes whole, in order.
TEST(DownloadRequestText, BodiesAreReadInFewPieces)
{
    const auto body = [](int targets) {
        std::string text = "0\n";
        for (int i = 0; i < targets; ++i)
            text += "aid=" + std::to_string(i) + ",index=null,sha1=" + cSHA1Hex + ",size=3,url=http%3a%2f%2fs%2f" +
                    std::to_string(i) + "\n";
        return text;
    };
    const struct {
        int targets;
        int mostReads;
    } cases[] = {{1, 1}, {100, 1}, {1000, 8}};
    for (const auto& c : cases) {
        const std::string text = body(c.targets);
        CountingReader reader(text);
        const std::vector<DownloadRequestTarget> targets = ReadDownloadRequest(reader);
        ASSERT_EQ(targets.size(), std::size_t(c.targets));
        EXPECT_LE(reader.reads, c.mostReads) << c.targets << " targets, " << text.size() << " bytes";
        ASSERT_TRUE(targets.back().GetActionID());
        EXPECT_EQ(*targets.back().GetActionID(), ActionID(c.targets - 1));
        EXPECT_EQ(WriteRequest(targets), text);
    }
}

TEST(DownloadRequestText, BodiesFromPeersAreBounded)
{
    // A line of exactly the limit is read; one byte more fails the body.
    const std::string head = "aid=1,index=1,sha1=null,size=null,url=";
    const std::string longest = head + std::string(cMaxDownloadLineBytes - head.size(), 'u');
    ASSERT_EQ(ReadRequest("0\n" + longest + "\n").size(), 1u);
    EXPECT_THROW(ReadRequest("0\n" + longest + "u\n"), NotADownloadRequestTarget);
    EXPECT_THROW(ReadResponse("0\naid=1,index=1,hash=null,status=" + std::string(cMaxDownloadLineBytes, 'A')),
                 NotADownloadResponse);

    std::string body = "0\n";
    const std::string line = "aid=1,index=null,sha1=null,size=null,url=null\n";
    body.reserve(body.size() + line.size() * (cMaxDownloadBodyObjects + 1));
    for (uint32_t i = 0; i < cMaxDownloadBodyObjects; ++i) body += line;
    EXPECT_EQ(ReadRequest(body).size(), cMaxDownloadBodyObjects);
    body += line;
    EXPECT_THROW(ReadRequest(body), NotADownloadRequestTarget);
}

// The reader decodes the usual digest and URL itself; every value, usual or not, must come out as the general
// decoders (MakeOpenSSLHashValueFromHex, PercentDecodeUTF8) make it, or fail the line where they throw.
TEST(DownloadRequestText, DigestsAndURLsReadAsTheGeneralDecodersMakeThem)
{
    const std::string digests[] = {
        cSHA1Hex, "0123456789abcdefABCDEF0123456789aBcDeF01", "00", "0",  // a lone digit is dropped
        "abc",                                                            // and a lone last one
        std::string(128, 'f'), std::string(129, 'e'), std::string(130, 'd'),  // 64 bytes, then no more
        std::string(200, '7'), "0g", "g0", "12 4", "1234:6", "\xc3\xa9", "0\x80", "\xff" + std::string(39, 'f'),
    };
    for (const std::string& hex : digests) {
        SCOPED_TRACE(hex);
        const std::string line = "aid=1,index=null,sha1=null,size=3,url=u,sha256=" + hex;
        NullOr<OpenSSLHashValue> general;
        try {
            general = MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha256);
        } catch (...) {
        }
        if (general.IsNull() || !general->HasData()) {
            EXPECT_THROW(ReadTarget(line), NotADownloadRequestTarget);
            continue;
        }
        const DownloadRequestTarget target = ReadTarget(line);
        ASSERT_EQ(target.GetHashes().size(), 1u);
        EXPECT_TRUE(target.GetHashes()[0] == *general);
        EXPECT_EQ(target.GetHashes()[0].Size(), general->Size());
    }
    // The same digests in the SHA-1 field, cut by the "," before the fields after it, and with odd spacing.
    const std::string placed[] = {cSHA1Hex, cSHA1Hex.substr(0, 39), "ab", " " + cSHA1Hex, cSHA1Hex + " ",
                                  "0123456789abcdefABCDEF0123456789aBcDeF01", std::string(130, 'd'), "", "null",
                                  "nul", "Null", cSHA1Hex + "=", "=" + cSHA1Hex};
    for (const std::string& hex : placed) {
        SCOPED_TRACE("sha1=" + hex);
        const std::string line = "aid=7,index=null,sha1=" + hex + ",size=3,url=u";
        NullOr<OpenSSLHashValue> general;
        bool isNull = hex == "null";
        try {
            if (!isNull) general = MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), kNID_sha1);
        } catch (...) {
        }
        if (isNull) {
            // A dynamic target needs a digest: this line forms no kind.
            EXPECT_THROW(ReadTarget(line), NotADownloadRequestTarget);
            continue;
        }
        if (general.IsNull() || !general->HasData() || hex.find('=') != std::string::npos) {
            EXPECT_THROW(ReadTarget(line), NotADownloadRequestTarget);
            continue;
        }
        const DownloadRequestTarget target = ReadTarget(line);
        ASSERT_EQ(target.GetHashes().size(), 1u);
        EXPECT_TRUE(target.GetHashes()[0] == *general);
        EXPECT_EQ(target.GetHashes()[0].AlgorithmOrZero(), kNID_sha1);
        EXPECT_EQ(*target.GetSize(), 3u);
    }

    const std::string urls[] = {
        "plain",         "http%3A%2F%2Fsource.example%2F0", "%2f%2F%7e", "100%",   "%4",   "%%41",
        "%g1",           "%1g",                              "a%00b",     "%C3%A9", "%e9",  "a+b%20c",
        std::string(1024, 'u'), std::string(1024, 'u') + "%41", std::string(300, '%') + "41" + std::string(2000, 'v'),
        // Escapes on either side of eight plain bytes, and cut short at the end.
        "abcdefg%41", "abcdefgh%41bcdefgh", "abcdefgh%4", "abcdefgh%", "%41abcdefgh%42", "abcdefgh" "\xa5%41%A5%e9" "ijklmnop",
        "%25abcdefgh%2", "ab%2Fcd%2Fef%2Fgh%2Fij",
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url.substr(0, 40));
        const DownloadRequestTarget target = ReadTarget("aid=1,index=2,sha1=null,size=null,url=" + url);
        ASSERT_TRUE(target.GetURL());
        EXPECT_EQ(Str(target.GetURL()->UTextWithFragment()), Str(PercentDecodeUTF8(Ref(url))));
    }
}

// A post's targets are kept in one storage, read straight from the pieces the body comes in: whatever the cuts,
// the same targets as TextToDownloadRequestTarget makes of each line, in order, and the same failures.
TEST(DownloadRequestText, PostedTargetsAreTheLinesTargetsWhereverTheBodyIsCut)
{
    const std::string lines[] = {
        "aid=1,index=null,sha1=" + cSHA1Hex + ",size=3,url=http%3a%2f%2fs%2f1",
        "aid=2,index=4,sha1=null,size=null,url=f%2fg%20h",
        "aid=3,index=null,sha1=null,size=null,url=null",
        "aid=4,index=null,sha1=null,size=9,url=u,sha256=" + cSHA256Hex + ",md5=" + std::string(32, 'b'),
        "aid=5,index=6,sha1=" + cSHA1Hex + ",size=1,url=",
    };
    std::vector<DownloadRequestTarget> expected;
    std::string lf = "0\n", crlf = "7\r\n\r\n", cr = "version\r";
    for (const std::string& line : lines) {
        expected.push_back(ReadTarget(line));
        lf += line + "\n";
        crlf += line + "\r\n";
        cr += line + "\r\n\n\r";
    }
    crlf.resize(crlf.size() - 2);  // the last line without its end
    for (const std::string& body : {lf, crlf, cr}) {
        for (const std::size_t most : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7),
                                       std::size_t(64), body.size()}) {
            SCOPED_TRACE(std::to_string(most) + " bytes a read of " + body.substr(0, 12));
            TricklingReader reader(body, most);
            EXPECT_EQ(ReadPosted(reader), expected);
        }
    }

    // The version line is skipped however long it is, and nothing of a body without a line end is a target.
    for (const std::string& body : {std::string(cMaxDownloadLineBytes + 10, 'v') + "\n" + lines[0],
                                    "0" + lines[0], std::string()}) {
        TricklingReader reader(body, 5);
        EXPECT_EQ(ReadPosted(reader).size(), body.empty() || body[0] == '0' ? 0u : 1u);
    }
    // A bad line fails the body; so does a line one byte over the bound, however it is cut.
    const std::string head = "aid=1,index=1,sha1=null,size=null,url=";
    const std::string longest = head + std::string(cMaxDownloadLineBytes - head.size(), 'u');
    for (const std::size_t most : {std::size_t(1000), std::size_t(16 * 1024)}) {
        const std::string fitting = "0\n" + longest + "\n", over = "0\n" + longest + "u\n",
                          bad = "0\n" + lines[0] + "\naid=x,index=null,sha1=null,size=null,url=null\n";
        TricklingReader fittingReader(fitting, most), overReader(over, most), badReader(bad, most);
        EXPECT_EQ(ReadPosted(fittingReader).size(), 1u);
        EXPECT_THROW(ReadPosted(overReader), NotADownloadRequestTarget);
        EXPECT_THROW(ReadPosted(badReader), NotADownloadRequestTarget);
    }
}

// The kind of a posted target is decided without making a DownloadRequestTarget: it must be the one the
// target's constructor decides, for every set of present members, and none where the constructor throws.
TEST(DownloadRequestText, PostedKindsAreTheTargetsKinds)
{
    const OpenSSLHashValue hash = MakeOpenSSLHashValueFromHex(ConstData(cSHA1Hex.data(), cSHA1Hex.size()), kNID_sha1);
    for (unsigned members = 0; members < 32; ++members) {
        SCOPED_TRACE(members);
        const bool action = members & 1, index = members & 2, hashes = members & 4, size = members & 8,
                   url = members & 16;
        PostedTargets::Kind kind = PostedTargets::URLRequest;
        const bool formed = PostedTargets::KindOf(action, index, hashes, size, url, kind);
        try {
            const DownloadRequestTarget target(
                action ? NullOr<ActionID>(1) : NullOr<ActionID>(), index ? NullOr<uint32_t>(2) : NullOr<uint32_t>(),
                hashes ? std::vector<OpenSSLHashValue>{hash} : std::vector<OpenSSLHashValue>(),
                size ? NullOr<uint64_t>(3) : NullOr<uint64_t>(), url ? NullOr<URL>(URL(U8("u"))) : NullOr<URL>());
            ASSERT_TRUE(formed);
            EXPECT_EQ(kind == PostedTargets::URLRequest, target.IsURLRequest());
            EXPECT_EQ(kind == PostedTargets::Indexed, target.IsIndexed());
            EXPECT_EQ(kind == PostedTargets::Dynamic, target.IsDynamic());
            PostedTargets posted;
            posted.Add(target);
            EXPECT_EQ(posted.Target(0), target);
        } catch (const NotADownloadRequestTarget&) {
            EXPECT_FALSE(formed);
        }
    }
}

// Lines offered to the caller first are taken whole, however the body is cut, in their order among the lines
// read as targets; the body's bound counts the lines taken too.
TEST(DownloadRequestText, LinesTakenByTheCallerAreNotReadButCounted)
{
    const std::string taken = "aid=1,index=null,sha1=" + cSHA1Hex + ",size=3,url=taken";
    const std::string read = "aid=2,index=null,sha1=null,size=null,url=null";
    const std::string body = "0\n" + taken + "\n" + read + "\r\n" + taken + "\n\n" + read + "\n";
    for (const std::size_t most : {std::size_t(1), std::size_t(5), body.size()}) {
        SCOPED_TRACE(most);
        TricklingReader reader(body, most);
        PostedTargets posted;
        std::vector<std::string> offered;
        ReadDownloadRequest(reader, posted, [&](const UStringRef<UTF8>& line) {
            offered.emplace_back(reinterpret_cast<const char*>(line.begin()), line.SizeInUnits());
            return offered.back() == taken;
        });
        EXPECT_EQ(offered, (std::vector<std::string>{taken, read, taken, read}));
        EXPECT_EQ(posted.Targets(), (std::vector<DownloadRequestTarget>{ReadTarget(read), ReadTarget(read)}));
    }

    // Not a target line is read, yet one line over the bound fails the body.
    std::string bounded = "0\n";
    for (uint32_t i = 0; i <= cMaxDownloadBodyObjects; ++i) bounded += "x\n";
    const auto takeAll = [](const UStringRef<UTF8>&) { return true; };
    PostedTargets posted;
    ConstDataReader over(ConstData(bounded.data(), bounded.size()));
    EXPECT_THROW(ReadDownloadRequest(over, posted, takeAll), NotADownloadRequestTarget);
    bounded.resize(bounded.size() - 2);
    ConstDataReader fitting(ConstData(bounded.data(), bounded.size()));
    ReadDownloadRequest(fitting, posted, takeAll);
    EXPECT_TRUE(posted.Empty());
}
