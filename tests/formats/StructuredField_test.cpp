/*
 * Feeds header values through a StructuredFieldMaker and checks what the receiver behind it
 * gathers. The maker cuts the text into atoms, quoted strings, comments, domain literals and
 * special characters; ContentTypeReceiver turns these into type numbers and parameters, and
 * LexemeRecorder just logs them. Tables feed a value both whole and one byte per call, since a
 * lexeme may be cut anywhere. Hash names resolve through a shared lookup, which the fixture
 * installs before a test and clears afterwards so that it does not reach the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StreamRecorders.h"
#include "core/DataOverflow.h"
#include "formats/ContentTypeReceiver.h"
#include "formats/HashAlgorithmReceiver.h"
#include "formats/MIMEType.h"
#include "formats/StructuredFieldMaker.h"

namespace {

// The cryptography layer's names, as far as these tests need them.
int32_t TestLookup(const UStringRef<UTF8>& name)
{
    const std::string n(reinterpret_cast<const char*>(name.begin()), name.SizeInUnits());
    // The 0 at the end means an unknown name, and that is how "foo" in a micalg list stays out of
    // the set.
    if (n == "md5") return 4;
    if (n == "sha1" || n == "sha-1") return 64;
    if (n == "sha256" || n == "sha-256") return 672;
    return 0;
}

class ContentType : public ::testing::Test {
protected:
    void SetUp() override { SetHashAlgorithmNIDLookup(&TestLookup); }
    void TearDown() override { SetHashAlgorithmNIDLookup(nullptr); }

    // Parses whole and byte by byte; both must agree.
    void Parse(const std::string& value)
    {
        // The bytewise pass has a fresh receiver, while the whole pass fills ct, which the tests
        // read afterwards. As ct is reused from call to call, a parameter missing from the new
        // value must not survive from the last one.
        ContentTypeReceiver bytewise;
        StructuredFieldMaker maker(bytewise);
        FeedBytewise(maker, value);
        StructuredFieldMaker whole(ct);
        FeedWhole(whole, value);
        EXPECT_EQ(bytewise.Type().value, ct.Type().value) << value;
        EXPECT_EQ(Str(bytewise.Boundary()), Str(ct.Boundary())) << value;
        EXPECT_EQ(Str(bytewise.Charset()), Str(ct.Charset())) << value;
        EXPECT_EQ(bytewise.Micalg(), ct.Micalg()) << value;
    }

    ContentTypeReceiver ct;
};

TEST_F(ContentType, TypesAndParameters)
{
    // The top hex digit of a type is its major type and the rest numbers the subtype: 0x500d is
    // major type 5, entry 0x00d. An unlisted subtype has a number too, as "text/foo" gives 0x0007.
    // Without a subtype, as in "image", the type stays 0x0000, and MajorType alone tells it from
    // plain text.
    const struct {
        const char* value;
        uint32_t major;
        uint32_t type;
    } cases[] = {{"text/plain; charset=UTF-8", 0, 0x0000}, {"text/html", 0, 0x0003},  {"TEXT/PLAIN", 0, 0x0000},
                 {"multipart/x-directory2; boundary=q", 5, 0x500d}, {"image", 1, 0x0000}, {"", 7, 0x0000},
                 {"foo/bar", 7, 0x7000}, {"text/foo", 0, 0x0007}, {"application/x-tavrix-qvastinstructions", 4, 0x402f},
                 {"video/x-mpeg", 3, 0x3000}};
    for (const auto& c : cases) {
        Parse(c.value);
        EXPECT_EQ(ct.MajorType().value, c.major) << c.value;
        EXPECT_EQ(ct.Type().value, c.type) << c.value;
    }
    Parse("text/plain; charset=UTF-8");
    EXPECT_EQ(Str(ct.Charset()), "utf-8");
    Parse("text/plain");
    EXPECT_TRUE(UStringRef<UTF8>(U8("iso-8859-1")) == ct.CharacterSet());
    Parse("text/plain (comment) ; charset=\"iso-8859-2\"");
    EXPECT_EQ(Str(ct.Charset()), "iso-8859-2");
    Parse("Multipart/Signed; Boundary=\"AbC\"; micalg=sha-256; protocol=\"application/pkcs7-signature\"");
    EXPECT_EQ(ct.Type().value, MIMEType::multipartSigned);
    EXPECT_EQ(Str(ct.Boundary()), "AbC");
    EXPECT_EQ(Str(ct.Protocol()), "application/pkcs7-signature");
    EXPECT_EQ(ct.Micalg(), (HashAlgorithmNIDSet{672}));
    Parse("multipart/related; type=\"Text/X\"");
    EXPECT_EQ(Str(ct.TypeParameter()), "Text/X");
    // A boundary past 80 characters is cut without an error: 90 go in, 80 come out.
    Parse("multipart/mixed; boundary=" + std::string(90, 'b'));
    EXPECT_EQ(Str(ct.Boundary()), std::string(80, 'b'));
}

TEST_F(ContentType, Micalg)
{
    Parse("multipart/signed; micalg=\"SHA1, sha-256,md5\"");
    EXPECT_EQ(ct.Micalg(), (HashAlgorithmNIDSet{4, 64, 672}));
    Parse("multipart/signed; micalg=\"foo,sha1\"");
    EXPECT_EQ(ct.Micalg(), (HashAlgorithmNIDSet{64}));
    StructuredFieldMaker maker(ct);
    // Without quotes the comma is a special character of the field and not part of the value, so
    // the list is refused.
    EXPECT_THROW(FeedWhole(maker, "multipart/signed; micalg=sha1,md5"), InvalidMIMEData);
    HashAlgorithmNIDSet set;
    HashAlgorithmReceiver reader;
    EXPECT_THROW(FeedWhole(reader(set), std::string(21, 'a')), DataOverflow);
    SetHashAlgorithmNIDLookup(nullptr);
    FeedWhole(reader(set), "sha1");
    EXPECT_TRUE(set.empty());
}

TEST_F(ContentType, RefusesWhatCannotBeRead)
{
    StructuredFieldMaker maker(ct);
    EXPECT_THROW(FeedWhole(maker, "text/plain\x01"), InvalidMIMEData);
    // The dot splits the subtype into several lexemes, as it does "y.z" in the Lexemes table, so
    // the name does not arrive as one atom, although MIMEType::Lookup knows it.
    EXPECT_THROW(FeedWhole(maker, "application/vnd.ms-excel"), InvalidMIMEData);
    EXPECT_THROW(FeedWhole(maker, "text/plain, x"), InvalidMIMEData);
}

// Records every lexeme as "kind<text>".
class LexemeRecorder : public StructuredFieldReceiver {
public:
    void ReceiveSpecialCharacter(unsigned char c) override { log += std::string("s") + static_cast<char>(c) + " "; }
    DataReceiver& StartAtom() override { return Lexeme("a"); }
    DataReceiver& StartQuotedString() override { return Lexeme("q"); }
    DataReceiver& StartDomainLiteral() override { return Lexeme("d"); }
    DataReceiver& StartComment() override { return Lexeme("c"); }
    void ReceiveEnd() override { log += "end"; }
    std::string log;

private:
    class Text : public DataReceiver {
    public:
        using DataReceiver::Receive;
        void Start() override { *log += "<"; }
        void Receive(ConstData d) override { *log += Str(d); }
        void ReceiveEnd() override { *log += "> "; }
        std::string* log = nullptr;
    };
    // One Text serves all lexemes. That works because a lexeme ends before the next starts; a
    // nested comment is just text of the outer one.
    DataReceiver& Lexeme(const char* kind)
    {
        log += kind;
        m_text.log = &log;
        return m_text;
    }
    Text m_text;
};

TEST(StructuredFieldMaker, Lexemes)
{
    // Backslashes and outer delimiters are dropped but inner parentheses stay, so "(a (b) c)"
    // gives "a (b) c". A quoted string still open at the end of the input is closed there. Bytes
    // above 0x7F belong to atoms, and white space between lexemes is not reported.
    const struct {
        const char* value;
        const char* lexemes;
    } cases[] = {
        {"a \"a\\\"b\" (a (b) c) [1.2\\]3] x@y.z", "a<a> q<a\"b> c<a (b) c> d<1.2]3> a<x> s@ a<y> s. a<z> end"},
        {"(a \\) b) \"open", "c<a ) b> q<open> end"},
        {"\xc3\xa9t\xc3\xa9;\t=", "a<\xc3\xa9t\xc3\xa9> s; a<=> end"},
    };
    for (const auto& c : cases) {
        LexemeRecorder whole;
        StructuredFieldMaker wholeMaker(whole);
        FeedWhole(wholeMaker, c.value);
        EXPECT_EQ(whole.log, c.lexemes) << c.value;
        LexemeRecorder bytewise;
        StructuredFieldMaker bytewiseMaker(bytewise);
        FeedBytewise(bytewiseMaker, c.value);
        EXPECT_EQ(bytewise.log, whole.log) << c.value;
    }
}

TEST(MIMEType, LookupsAndNames)
{
    EXPECT_EQ(MIMEMajorType::Lookup(ConstData("multipart")), MIMEMajorType::multipart);
    // Lookup compares by case, so a header's spelling has to be folded to lower case before it
    // gets here.
    EXPECT_EQ(MIMEMajorType::Lookup(ConstData("Text")), MIMEMajorType::other);
    EXPECT_STREQ(MIMEMajorType(MIMEMajorType::application).Name().Chars(), "application");
    EXPECT_EQ(MIMEMajorType(MIMEMajorType::other).Name().Chars(), nullptr);
    EXPECT_STREQ(MIMEType(0x500d).Name().Chars(), "x-directory");
    EXPECT_STREQ(MIMEType(0x1001).Name().Chars(), "GIF");
    EXPECT_EQ(MIMEType(0x0007).Name().Chars(), nullptr);
    EXPECT_EQ(MIMEType(0x7000).Name().Chars(), nullptr);
    EXPECT_EQ(MIMEType::Lookup(MIMEMajorType::application, ConstData("vnd.ms-excel")), 0x4019u);
    EXPECT_EQ(MIMEType::Lookup(MIMEMajorType::application, ConstData("x-excel")), 0x4019u);
    EXPECT_EQ(MIMEType::Lookup(MIMEMajorType::application, ConstData("nothing")), 0x4030u);
    EXPECT_EQ(MIMEType::Lookup(MIMEMajorType::message, ConstData("external-body")), 0x6002u);
    EXPECT_STREQ(MIMEType(0x6002).Name().Chars(), "external_body");
    EXPECT_EQ(MIMEType::Lookup(MIMEMajorType::other, ConstData("plain")), 0x7000u);
}

}  // namespace
