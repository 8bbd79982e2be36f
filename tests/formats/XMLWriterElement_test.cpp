/*
 * Checks the exact bytes an XMLWriter emits for each layout and the behaviour of the XMLElement
 * tree it can write out. A TextCollector receives the output and marks where the document starts
 * and ends, so one string comparison covers markup, line breaks and those events. The writer tests
 * run from layout through escaping to refused input, then write a whole tree. The last test uses
 * XMLElement alone, for lookup, accumulation and copying.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/XMLElement.h"
#include "formats/XMLWriter.h"

namespace {

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// Points into the given string, which must stay alive while the result is used.
UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

class TextCollector : public UTextReceiver<UTF8> {
public:
    // The marks appear only when a document is begun and ended; tests that write bare elements
    // show neither.
    void Start(const UTF8&) override { text += "[start]"; }
    void Receive(ConstArrayOf<uint8_t> units) override { text.append(reinterpret_cast<const char*>(units.begin()), units.Count()); }
    void ReceiveEnd() override { text += "[end]"; }
    std::string text;
};

}  // namespace

TEST(XMLWriter, IndentedLayout)
{
    TextCollector out;
    XMLWriter writer(out, XMLWriter::Indented);
    writer.BeginDocument(XMLWriter::DeclareEncoding)
        .BeginElement(U8("root"))
        .AddAttribute(U8("a"), U8("1"))
        .BeginElement("child")
        .WriteString(U8("text"))
        .EndElement()
        .EndElement()
        .EndDocument(XMLWriter::FinalLineFeed);
    // An element holding only text stays on one line, while root, which holds an element, gets its
    // end tag on a new line. The final line feed comes before the end event.
    EXPECT_EQ(out.text, "[start]<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root a=\"1\">\n\t<child>text</child>\n</root>\n[end]");
}

TEST(XMLWriter, StatesEscapesAndStyles)
{
    TextCollector out;
    XMLWriter writer(out, XMLWriter::LineBreaks);
    // Two elements are begun but only one is ended here; EndDocument closes r itself.
    writer.BeginDocument(XMLWriter::NoEncodingDeclaration)
        .BeginElement(U8("r"))
        .BeginElement(U8("e"))
        .AddAttribute("x", U8("say \"hi\"\n<&>\t\xc3\xa9"))
        .EndElement()
        .WriteString(U8("after & <end> \xc3\xa9\r\n"))
        .WriteCData(U8("<raw>&amp;"))
        .EndDocument(XMLWriter::NoFinalLineFeed);
    // Quotes are escaped in the attribute, line breaks and tabs stay raw by default, and the two
    // bytes of \xc3\xa9 pass through. CDATA content is not escaped, so its &amp; stays as given.
    EXPECT_EQ(out.text,
              "[start]<?xml version=\"1.0\"?>\n<r>\n<e x=\"say &quot;hi&quot;\n&lt;&amp;&gt;\t\xc3\xa9\"></e>\n"
              "after &amp; &lt;end&gt; \xc3\xa9\r\n<![CDATA[<raw>&amp;]]></r>[end]");

    TextCollector escaped;
    XMLWriter lines(escaped, static_cast<XMLWriter::XMLFormatStyle>(7));
    lines.SetEscapeLineBreaks(true);
    // Parsers normalize raw line breaks, so writing them as character references is what preserves
    // \r and \n. The second EndElement has nothing open and writes nothing.
    lines.BeginElement(U8("a")).AddAttribute(U8("v"), U8("1\r\n2")).WriteString(U8("x\ny\r")).EndElement().EndElement();
    EXPECT_EQ(escaped.text, "<a v=\"1&#xd;&#xa;2\">x&#xa;y&#xd;</a>");
}

TEST(XMLWriter, RefusesControlBytesInText)
{
    TextCollector out;
    XMLWriter writer(out, XMLWriter::Indented);
    writer.BeginElement(U8("a"));
    const std::string before = out.text;
    // The list surrounds the accepted control bytes, tab, line feed and carriage return, and adds
    // 0x7F.
    for (int b : {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, 0x7F}) {
        // Appending a char to a std::string keeps the zero byte as part of the text, which a C
        // string would lose.
        const std::string text = std::string("x") + static_cast<char>(b);
        EXPECT_THROW(writer.WriteString(Ref(text)), InvalidXMLText) << b;
        EXPECT_THROW(writer.WriteCData(Ref("<" + text)), InvalidXMLText) << b;
    }
    // Even the valid "x" ahead of the bad byte must not reach the output, so a refused call writes
    // nothing.
    EXPECT_EQ(out.text, before);
    try {
        writer.WriteString(U8("a\x1b"));
    } catch (const InvalidXMLText& e) {
        EXPECT_EQ(Str(e.uwhat()), "Unable to write XML text holding the byte 0x1b");
    }
    // The writer stays usable after the refusals.
    EXPECT_NO_THROW(writer.WriteString(U8("\t\r\n ok")));
}

TEST(XMLWriter, WritesElementTrees)
{
    XMLElement root(U8("root"), {});
    // Set in the order b, a but written as a, b: the output follows the names, not the order of
    // the calls.
    root.SetAttribute(U8("b"), U8("2"));
    root.SetAttribute(U8("a"), U8("1"));
    root.AppendCharacters(U8("text"));
    XMLElement child(U8("child"), {});
    child.AppendCharacters(U8("<c>"));
    root.AddChildElement(child);
    root.AddChildElement(XMLElement(U8("empty"), {}));
    TextCollector out;
    XMLWriter writer(out, XMLWriter::Indented);
    writer.WriteXMLElement(root);
    // The tree's text comes before its children, and markup characters in it are escaped rather
    // than put in CDATA.
    EXPECT_EQ(out.text, "\n<root a=\"1\" b=\"2\">text\n\t<child>&lt;c&gt;</child>\n\t<empty></empty>\n</root>");
}

TEST(XMLElement, AttributesChildrenAndValues)
{
    XMLElement element("item", {});
    EXPECT_EQ(Str(element.Name()), "item");
    element.SetAttribute(U8("id"), U8("1"));
    // Setting a name again replaces its value instead of adding a second attribute.
    element.SetAttribute(U8("id"), U8("2"));
    ASSERT_EQ(element.Attributes().size(), 1u);
    EXPECT_EQ(Str(element.GetAttribute("id")), "2");
    EXPECT_TRUE(element.HasAttribute(U8("id")));
    EXPECT_FALSE(element.HasAttribute("ID"));
    EXPECT_THROW(element.GetAttribute(U8("ID")), NoSuchAttribute);

    EXPECT_EQ(element.GetValue().SizeInUnits(), 0u);
    // Pieces are joined in order, and an empty one changes nothing.
    for (const char* piece : {"a", "", "bc", " d"}) element.AppendCharacters(Ref(piece));
    EXPECT_EQ(Str(element.GetValue()), "abc d");

    EXPECT_FALSE(element.HasChildren());
    XMLElement first(U8("c"), {});
    first.AppendCharacters(U8("first"));
    XMLElement second(U8("c"), {});
    second.AppendCharacters(U8("second"));
    element.AddChildElement(first);
    element.AddChildElement(second);
    EXPECT_TRUE(element.HasChildren());
    EXPECT_TRUE(element.HasChildElement(U8("c")));
    EXPECT_FALSE(element.HasChildElement(U8("C")));
    // With two children of the same name, lookup by name gives the first one added; the second is
    // reached through Children.
    EXPECT_EQ(Str(element.GetChildElement(U8("c")).GetValue()), "first");
    ASSERT_EQ(element.Children().size(), 2u);
    EXPECT_EQ(Str(element.Children()[1].GetValue()), "second");
    EXPECT_THROW(element.GetChildElement(U8("d")), NoSuchChildElement);

    // Changing the copy's attribute and name must leave the original as it was.
    XMLElement copy = element;
    copy.SetAttribute(U8("id"), U8("3"));
    copy.SetName(U8("other"));
    EXPECT_EQ(Str(element.GetAttribute(U8("id"))), "2");
    EXPECT_EQ(Str(element.Name()), "item");
    EXPECT_EQ(copy.Children().size(), 2u);
}
