/*
 * Tests the small writer XMLWriterPL and the tree builder XMLTreeParserPL, first apart and then
 * back to back. The writer sends its output to a LineReceiver; LineCollector flattens that into
 * one string with start and end markers, so layout and escaping are compared byte for byte. The
 * parser is fed through Parse and read through Root(), also after a Reset and over several calls.
 * In the round trip, the writer's text must parse back to the original bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/XMLTreeParserPL.h"
#include "formats/XMLWriterPL.h"
#include "text/ExceptionPL.h"

namespace {

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

// Lines joined by "\n"; records Start and ReceiveEnd.
class LineCollector : public LineReceiver {
public:
    void Start(uint64_t) override { text += "[start]"; }
    void Receive(ConstData bytes) override { text.append(bytes.Chars(), bytes.Length()); }
    // Breaks come as calls of their own, and their position is dropped. In the text they look the
    // same as a line feed that was part of the received bytes.
    void ReceiveLineBreak(Range<uint64_t>) override { text += "\n"; }
    void ReceiveEnd(uint64_t) override { text += "[end]"; }
    std::string text;
};

// Keeps the order of the pairs. Their strings live only until the calling statement ends, so the
// returned list must not merely refer to them.
XMLWriterPLAttributeList Attributes(std::initializer_list<std::pair<std::string, std::string>> pairs)
{
    XMLWriterPLAttributeList list;
    for (const auto& p : pairs) list.Append(XMLWriterPLAttribute(CopiedUString<UTF8>(Ref(p.first)),
                                                                  CopiedUString<UTF8>(Ref(p.second))));
    return list;
}

}  // namespace

TEST(XMLWriterPL, IndentedLayoutAndEscaping)
{
    LineCollector out;
    XMLWriterPL writer(out, XMLWriterPL::Indented);
    writer.BeginDocument(U8("List"), U8(""));
    writer.BeginElement(U8("Item"), Attributes({{"id", "7"}}));
    writer.WriteString(U8("a<b"));
    writer.EndElement();
    writer.BeginElement(U8("Empty"));
    writer.EndElement();
    writer.BeginElement(U8("Bare"), XMLWriterPL::m_emptyAttributeList);
    writer.EndElement();
    // Also closes List, which was never ended explicitly.
    writer.EndDocument();
    // Each level adds one tab. An end tag gets its own line only after child elements, as for
    // List; after text or in an empty element it follows directly, because added white space would
    // become content.
    EXPECT_EQ(out.text, "[start]<?xml version=\"1.0\"?>\n<List>\n\t<Item id=\"7\">a&lt;b</Item>\n\t<Empty></Empty>"
                        "\n\t<Bare></Bare>\n</List>[end]");
    // The empty list is shared, so passing it to BeginElement must leave it empty.
    EXPECT_EQ(XMLWriterPL::m_emptyAttributeList.Count(), 0u);
}

TEST(XMLWriterPL, StylesEncodingAndComments)
{
    LineCollector lines;
    XMLWriterPL breaks(lines, XMLWriterPL::LineBreaks);
    breaks.BeginDocument(U8("r"), Attributes({{"v", "a\"b&c<d>e\nf\xc3\xa9"}}), CopiedUString<UTF8>(U8("UTF-8")));
    breaks.WriteComment(U8("one line"));
    breaks.WriteComment(U8("two\nlines"));
    breaks.BeginElement(U8("x"));
    breaks.EndElement();
    breaks.WriteString(U8("after"));
    breaks.EndDocument();
    // In the attribute, quote, ampersand and angle brackets are escaped, but the line feed stays
    // raw. A comment with several lines is set on lines of its own between the markers. The text
    // "after" starts a new line, and </r> follows it without a break.
    EXPECT_EQ(lines.text,
              "[start]<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r v=\"a&quot;b&amp;c&lt;d&gt;e\nf\xc3\xa9\">"
              "\n<!-- one line -->\n<!-- \ntwo\nlines\n -->\n<x></x>\nafter</r>[end]");

    LineCollector flat;
    // The style is given as a number cast to the enum; the result has neither line breaks nor
    // tabs.
    XMLWriterPL none(flat, static_cast<XMLWriterPL::XMLFormatStyle>(2));
    none.BeginDocument(U8("r"), U8(""));
    none.BeginElement(U8("a"));
    none.BeginElement(U8("b"));
    none.BeginElement(U8("c"));
    none.WriteString(U8("\xc3\xa9"));
    none.EndDocument();  // closes all three, innermost first
    none.EndElement();   // nothing open: nothing written
    // This declaration names no encoding, and each byte of the accented letter is written as its
    // own hex reference. The document above names UTF-8, and there the same bytes go out
    // unchanged.
    EXPECT_EQ(flat.text, "[start]<?xml version=\"1.0\"?><r><a><b><c>&#xc3;&#xa9;</c></b></a></r>[end]");
}

TEST(XMLWriterPL, RefusesInvalidNamesBeforeWriting)
{
    struct NameCase {
        const char* name;
        bool valid;
    };
    // Names are judged byte by byte: a lone C0 or B7 is no valid UTF-8 and still passes, while D7
    // and F7 are refused. A digit or hyphen may follow but not lead.
    const NameCase cases[] = {{"item-1", true}, {"_x:y", true}, {"a.b\xb7", true}, {"\xc0z", true},
                              {"1item", false}, {"", false},    {"-a", false},     {"a b", false},
                              {"a\xd7", false}, {"\xf7", false}};
    for (const NameCase& c : cases) EXPECT_EQ(XMLWriterPL::IsValidName(Ref(c.name)), c.valid) << c.name;

    LineCollector out;
    XMLWriterPL writer(out, XMLWriterPL::Indented);
    writer.BeginDocument(U8("r"), U8(""));
    // Kept to show that a refused call writes nothing. The second call has a valid element name
    // and a valid first attribute, so the names must be checked before any output; otherwise half
    // a tag would remain.
    const std::string before = out.text;
    try {
        writer.BeginElement(U8("1item"));
        FAIL();
    } catch (const InvalidXMLElementName& e) {
        EXPECT_EQ(Str(e.uwhat()), "Unable to write XML element with invalid element name '1item'");
    }
    try {
        writer.BeginElement(U8("ok"), Attributes({{"fine", "1"}, {"9bad", "2"}}));
        FAIL();
    } catch (const InvalidXMLAttributeName& e) {
        EXPECT_EQ(Str(e.uwhat()), "Unable to write XML element 'ok' with invalid attribute name '9bad'");
    }
    EXPECT_EQ(out.text, before);
}

TEST(XMLWriterPL, EveryByteReadsBackThroughTheTreeParser)
{
    std::string all;
    // All 256 byte values, null included, so lengths must be passed along and not found by a
    // terminator.
    for (int b = 0; b <= 0xFF; ++b) all += static_cast<char>(b);
    LineCollector out;
    XMLWriterPL writer(out, XMLWriterPL::Indented);
    writer.BeginDocument(U8("root"), U8(""));
    writer.BeginElement(U8("value"), Attributes({{"data", all}}));
    writer.WriteString(Ref(all));
    writer.EndElement();
    writer.EndDocument();

    // "[start]" has 7 characters and "[end]" has 5. The second argument is a length, hence 7 + 5 =
    // 12.
    std::string document = out.text.substr(7, out.text.size() - 12);  // without the markers
    XMLTreeParserPL parser;
    parser.Parse(Ref(document));
    ASSERT_NE(parser.Root(), nullptr);
    const auto& children = parser.Root()->GetElementList();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(Str(children.front().Text()), all);
    // Written as "data" and found as "DATA": attribute lookup ignores case.
    EXPECT_EQ(Str(children.front().GetAttribute(U8("DATA"))), all);
}

TEST(XMLTreeParserPL, BuildsTheTree)
{
    XMLTreeParserPL parser;
    parser.Parse(U8("<?xml version='1.0'?>before<List id='3'>\n\t<Item name='a'>x&amp;y</Item>\n\t<Item/>\n</List>after"));
    const XMLElementPL* root = parser.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Str(root->Name()), "List");
    EXPECT_TRUE(root->HasAttribute(U8("ID")));
    EXPECT_EQ(Str(root->GetAttribute(U8("Id"))), "3");
    EXPECT_EQ(Str(root->GetAttribute(U8("missing"))), "");
    EXPECT_FALSE(root->HasAttribute(U8("missing")));
    // The root's text joins the runs around its children, "\n\t", "\n\t" and "\n", with white
    // space kept. The words before and after the root element do not appear in it.
    EXPECT_EQ(Str(root->Text()), "\n\t\n\t\n");
    ASSERT_EQ(root->GetElementList().size(), 2u);
    EXPECT_EQ(Str(root->GetElementList().front().Text()), "x&y");

    // A copied element brings its children along.
    XMLElementPL copy = *root;
    EXPECT_EQ(copy.GetElementList().size(), 2u);
}

TEST(XMLTreeParserPL, RefillsInPlaceAndTrimsWhatWasNotRefilled)
{
    XMLTreeParserPL parser;
    parser.Parse(U8("<r><a>1</a><b>2</b><c>3</c></r>"));
    parser.Reset();
    // Smaller than the first document on purpose: b and c must vanish, and the reused child must
    // read "9" and not "19".
    parser.Parse(U8("<s k='v'><z>9</z></s>"));
    const XMLElementPL* root = parser.Root();
    EXPECT_EQ(Str(root->Name()), "s");
    EXPECT_EQ(Str(root->GetAttribute(U8("k"))), "v");
    EXPECT_EQ(Str(root->Text()), "");
    ASSERT_EQ(root->GetElementList().size(), 1u);
    EXPECT_EQ(Str(root->GetElementList().front().Name()), "z");
    EXPECT_EQ(Str(root->GetElementList().front().Text()), "9");
}

TEST(XMLTreeParserPL, NoMarkupGivesNoRootAndDeepNestingFails)
{
    XMLTreeParserPL empty;
    empty.Parse(U8("just text"));
    // Input without a tag is no error here but leaves a null root, so callers must test the
    // pointer before using it.
    EXPECT_EQ(empty.Root(), nullptr);

    std::string deep;
    // Opens 256 levels and closes none. The depth is kept between Parse calls, so one more tag in
    // the next call exceeds the limit.
    for (unsigned i = 0; i < cMaximumXMLNestingDepth; ++i) deep += "<e>";
    XMLTreeParserPL limit;
    EXPECT_NO_THROW(limit.Parse(Ref(deep)));
    try {
        limit.Parse(U8("<e>"));
        FAIL();
    } catch (const ExceptionPL& e) {
        // Unlike the message of SAXParser, this one names no line or character.
        EXPECT_EQ(Str(e.uwhat()), "XML parsing error: elements nested deeper than 256 levels");
    }
}
