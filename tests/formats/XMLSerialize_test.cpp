/*
 * Checks how values become XML elements and attributes and how they are read back, by comparing
 * exact markup. Each write goes through Written, which runs a lambda against an XMLWriter and
 * returns the text a TextCollector gathered. Reads start either from an XMLElement built directly
 * by Element or from that markup parsed into a tree, so a round trip covers both directions.
 * FakeHash and Record stand in for caller-defined types that the serialization templates must
 * accept. Failed loads are followed by a check that the target kept its earlier value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "formats/SimpleXMLSAXParser.h"
#include "formats/XMLSerialize.h"
#include "text/MakeUString.h"

namespace {

// The length comes from SizeInUnits, so no terminator is needed and a zero byte inside the text is
// kept.
std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// The result is built from pointers into the string's own buffer, so the string has to outlive it.
// A temporary lasts to the end of the full expression, which is enough when the reference is used
// within that same call.
UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

class TextCollector : public UTextReceiver<UTF8> {
public:
    // Appending makes the result independent of how many pieces the writer sends.
    void Receive(ConstArrayOf<uint8_t> units) override { text.append(reinterpret_cast<const char*>(units.begin()), units.Count()); }
    std::string text;
};

// Writes with a writer that has no layout, so the output is the bare markup.
template <class F>
std::string Written(F write)
{
    TextCollector out;
    XMLWriter writer(out, static_cast<XMLWriter::XMLFormatStyle>(2));
    write(writer);
    return out.text;
}

// The text goes in as character data without being parsed, so a test can supply content that would
// not be valid markup.
XMLElement Element(const std::string& text)
{
    XMLElement element(U8("e"), {});
    element.AppendCharacters(Ref(text));
    return element;
}

// The digest interface the hash rule needs, with crypto's refusal of algorithm 0 and unknown names.
struct BadAlgorithm {};
class FakeHash {
public:
    FakeHash() = default;
    // Names are matched exactly, and a refused name throws from the constructor, so no half-built
    // hash exists. The digest length is not checked against the algorithm.
    FakeHash(ConstData bytes, const UStringRef<UTF8>& name) : m_bytes(bytes.Chars(), bytes.Length())
    {
        if (Str(name) != "sha256" && Str(name) != "sha1") throw BadAlgorithm();
        m_name = Str(name);
    }
    // Algorithm 0 throws; another number gives an object with no bytes and no name, equal to a
    // default one.
    FakeHash(ConstData, int32_t algorithm)
    {
        if (algorithm == 0) throw BadAlgorithm();
    }
    uint32_t Size() const { return static_cast<uint32_t>(m_bytes.size()); }
    bool HasAlgorithm() const { return !m_name.empty(); }
    CopiedUString<UTF8> GetAlgorithmName() const { return CopiedUString<UTF8>(Ref(m_name)); }
    AutoUString<UTF8> AsHexUString() const
    {
        static const char hex[] = "0123456789abcdef";
        std::string text;
        // The unsigned type matters: as a negative char, 0xab would give a negative index. Here
        // 0xab gives indexes 10 and 11, hence "ab".
        for (unsigned char c : m_bytes) text += std::string{hex[c >> 4], hex[c & 15]};
        return MakeUString(Ref(text));
    }
    bool operator==(const FakeHash& other) const { return m_bytes == other.m_bytes && m_name == other.m_name; }

private:
    std::string m_bytes;
    std::string m_name;
};

struct Record {
    CopiedUString<UTF8> name;
    bool flag = false;
    uint32_t count = 0;
};

// XMLSave with an element name calls this for the content between the tags, so the order of these
// calls is the order of the child elements.
void XMLSerialize(XMLWriter& writer, const Record& record)
{
    XMLSave(writer, U8("Name"), record.name);
    XMLSave(writer, U8("Flag"), record.flag);
    XMLSave(writer, U8("Count"), record.count);
}

}  // namespace

TEST(XMLSerialize, StringRuleChoosesPlainCDataOrEscaped)
{
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("t"), U8("abc")); }), "<t>abc</t>");
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("t"), U8("a<b")); }), "<t><![CDATA[a<b]]></t>");
    // The text holds the sequence that ends a CDATA section, so wrapping it would cut it short;
    // the special characters are escaped one by one instead.
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("t"), U8("a]]>b<c")); }), "<t>a]]&gt;b&lt;c</t>");
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("t"), U8("")); }), "<t></t>");
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("u"), URL(U8("http://h/p?a=1&b=2#f"))); }),
              "<u><![CDATA[http://h/p?a=1&b=2#f]]></u>");

    // Every form reads back through the small parser as the same text.
    for (const char* text : {"abc", "a<b & c>", "a]]>b<c", "\xc3\xa9t\xc3\xa9"}) {
        const std::string xml = Written([&](XMLWriter& w) { XMLSave(w, U8("t"), Ref(text)); });
        AutoPtr<XMLElement> root = SimpleXML::ParseXMLToTree(Ref(xml));
        CopiedUString<UTF8> copied;
        SharedUString<UTF8> shared;
        AutoUString<UTF8> automatic;
        XMLLoad(*root, copied);
        XMLLoad(*root, shared);
        XMLLoad(*root, automatic);
        EXPECT_EQ(Str(copied.Ref()), text);
        EXPECT_EQ(Str(shared.Ref()), text);
        EXPECT_EQ(Str(automatic.Ref()), text);
        // Loading a URL accepts arbitrary text here, and UTextWithFragment must give it back
        // unchanged.
        URL url;
        XMLLoad(*root, url);
        EXPECT_EQ(Str(url.UTextWithFragment()), text);
    }
}

TEST(XMLSerialize, BooleansInElementsAndAttributes)
{
    EXPECT_EQ(Written([](XMLWriter& w) {
                  w.BeginElement(U8("b"));
                  // Attributes go into the start tag, so they are saved before any content. The
                  // XMLSave overload without a name then writes only the text.
                  XMLSaveAttribute(w, U8("on"), true);
                  XMLSaveAttribute(w, U8("off"), false);
                  XMLSave(w, false);
                  w.EndElement();
              }),
              "<b on=\"true\" off=\"false\">false</b>");
    struct BoolCase {
        const char* text;
        bool value;
    };
    // Only the exact texts "0" and "false" read as false. Case and spaces count, so "FALSE" and "
    // false" are true, and so is empty text.
    for (const BoolCase& c : {BoolCase{"0", false}, BoolCase{"false", false}, BoolCase{"", true}, BoolCase{"FALSE", true},
                              BoolCase{"yes", true}, BoolCase{"1", true}, BoolCase{"true", true}, BoolCase{" false", true}}) {
        // Starting from the opposite value makes a load that stores nothing fail the check.
        bool value = !c.value;
        XMLLoad(Element(c.text), value);
        EXPECT_EQ(value, c.value) << c.text;
    }
    XMLElement element(U8("e"), {});
    bool value = true;
    // An absent attribute reads as false, while a present but empty one follows the text rule and
    // reads as true. Each load has to change the value left by the step before.
    XMLLoadAttribute(element, U8("absent"), value);
    EXPECT_FALSE(value);
    element.SetAttribute(U8("empty"), U8(""));
    XMLLoadAttribute(element, U8("empty"), value);
    EXPECT_TRUE(value);
}

TEST(XMLSerialize, TextAttributes)
{
    EXPECT_EQ(Written([](XMLWriter& w) {
                  w.BeginElement(U8("a"));
                  XMLSaveAttribute(w, U8("v"), U8("x\"y"));
                  XMLSaveAttribute(w, U8("w"), CopiedUString<UTF8>(U8("z")));
                  w.EndElement();
              }),
              "<a v=\"x&quot;y\" w=\"z\"></a>");
    XMLElement element(U8("e"), {});
    element.SetAttribute(U8("k"), U8("value"));
    CopiedUString<UTF8> copied(U8("old"));
    XMLLoadAttribute(element, U8("k"), copied);
    EXPECT_EQ(Str(copied.Ref()), "value");
    // Unlike a boolean, a missing text attribute throws, and the target keeps the text of the last
    // successful load.
    EXPECT_THROW(XMLLoadAttribute(element, U8("missing"), copied), NoSuchAttribute);
    EXPECT_EQ(Str(copied.Ref()), "value");
}

TEST(XMLSerialize, NumbersAndTimes)
{
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("n"), uint32_t(0)); }), "<n>0</n>");
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("n"), uint64_t(18446744073709551615ull)); }),
              "<n>18446744073709551615</n>");
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSaveActionNumber(w, 4294967295u); }), "4294967295");
    // Instant counts microseconds from the start of 1970 in UTC. 1781491300 seconds is 20619 days
    // plus 9700 seconds, and 9700 seconds is 02:41:40.
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("t"), Instant(1781491300LL * 1000000)); }),
              "<t>Mon, 15 Jun 2026 02:41:40 +0000</t>");

    uint32_t action = 7;
    XMLLoadActionNumber(Element("4294967295"), action);
    EXPECT_EQ(action, 4294967295u);
    // Reset so that the last check proves none of the four failing loads stored a partial result.
    action = 7;
    // This is one above the largest uint32_t. The next numeral exceeds even uint64_t, so a reader
    // that wrapped around in a wider type would also be caught.
    EXPECT_THROW(XMLLoadActionNumber(Element("4294967296"), action), NumeralTooLarge);
    EXPECT_THROW(XMLLoadActionNumber(Element("99999999999999999999"), action), NumeralTooLarge);
    EXPECT_THROW(XMLLoadActionNumber(Element("12a"), action), NotANumeral);
    EXPECT_THROW(XMLLoadActionNumber(Element(""), action), NotANumeral);
    EXPECT_EQ(action, 7u);
}

TEST(XMLSerialize, ContainersOptionalsAndRecords)
{
    const std::vector<URL> urls = {URL(U8("http://a/")), URL(U8("http://b/")), URL(U8("http://c/"))};
    // A container has no enclosing element: each item repeats the given name, and an empty
    // container writes nothing at all.
    EXPECT_EQ(Written([&](XMLWriter& w) { XMLSave(w, U8("URL"), urls); }),
              "<URL>http://a/</URL><URL>http://b/</URL><URL>http://c/</URL>");
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSave(w, U8("URL"), std::vector<URL>()); }), "");
    // An empty optional leaves the element out, whereas an empty string still writes its pair of
    // tags.
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSerialize(w, U8("URL"), NullOr<URL>()); }), "");
    EXPECT_EQ(Written([](XMLWriter& w) { XMLSerialize(w, U8("URL"), NullOr<URL>(URL(U8("http://d/")))); }),
              "<URL>http://d/</URL>");

    Record record;
    record.name = U8("n<1>");
    record.flag = true;
    record.count = 12;
    EXPECT_EQ(Written([&](XMLWriter& w) { XMLSave(w, U8("Record"), record); }),
              "<Record><Name><![CDATA[n<1>]]></Name><Flag>true</Flag><Count>12</Count></Record>");
}

TEST(XMLSerialize, DigestsCarryTheirAlgorithm)
{
    const std::string digest(32, '\xab');
    const FakeHash hash(ConstData(digest.data(), digest.size()), U8("sha256"));
    const std::string xml = Written([&](XMLWriter& w) {
        w.BeginElement(U8("h"));
        // The algorithm name becomes an attribute of the element already open, so this call must
        // come before other content is written into it.
        XMLSaveHashValue(w, hash);
        w.EndElement();
    });
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "ab";
    EXPECT_EQ(xml, "<h hashAlgorithm=\"sha256\">" + hex + "</h>");
    AutoPtr<XMLElement> root = SimpleXML::ParseXMLToTree(Ref(xml));
    FakeHash loaded;
    XMLLoadHashValue(*root, loaded);
    EXPECT_TRUE(loaded == hash);

    FakeHash untouched;
    XMLElement bare = Element("abab");
    // The text is valid hex and only FakeHash throws BadAlgorithm, so the loader must let the hash
    // type's own refusal pass through.
    EXPECT_THROW(XMLLoadHashValue(bare, untouched), BadAlgorithm);
    bare.SetAttribute(U8("hashAlgorithm"), U8("md4"));
    EXPECT_THROW(XMLLoadHashValue(bare, untouched), BadAlgorithm);
    // 130 hex digits would make 65 bytes. The digits and the algorithm name are both acceptable
    // and FakeHash sets no limit, so the refusal comes from the loader's own length limit.
    XMLElement tooLong = Element(std::string(130, 'a'));
    tooLong.SetAttribute(U8("hashAlgorithm"), U8("sha1"));
    EXPECT_THROW(XMLLoadHashValue(tooLong, untouched), FormatError);
    EXPECT_TRUE(untouched == FakeHash());

    const FakeHash empty;
    // A hash without bytes or name adds neither attribute nor text, so only the element written
    // before it appears.
    EXPECT_EQ(Written([&](XMLWriter& w) { XMLSave(w, U8("h"), U8("")); XMLSaveHashValue(w, empty); }), "<h></h>");
}
