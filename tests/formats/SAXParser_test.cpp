/*
 * Checks the Xerces-based SAXParser with its tree builder, and the SimpleXML parser on text that
 * XMLWriter produced. Tests that need Xerces use the XercesTest fixture, whose SetUp initialises
 * the library. Events end up in a Recorder, as strings, or in an XMLElement tree; errors arrive as
 * exceptions, which ParseError turns into text for comparison. Schemas and entity files are real
 * files in a TempDir, which deletes them when the test ends.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "formats/FormatError.h"
#include "formats/SAXParser.h"
#include "formats/SimpleXMLSAXParser.h"
#include "formats/XMLWriter.h"
#include "formats/XercesInitialization.h"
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

// A function-local static is built on the first call and destroyed at program exit, so the library
// is set up once and stays up between tests.
void EnsureXerces()
{
    static OwnedFunctionInvocation<DisposeByTerminate> library = InitializeXerces();
}

class XercesTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureXerces(); }
};

// Records every event.
class Recorder : public XMLReceiver {
public:
    void StartElement(const UStringRef<UTF8>& name, const XMLAttributeMap& attributes) override
    {
        std::string event = "S " + Str(name);
        for (const auto& a : attributes) event += " [" + Str(a.first) + "=" + Str(a.second) + "]";
        events.push_back(event);
    }
    // The callback passes no name, so which element ends follows from the order of the events.
    void EndElement() override { events.push_back("E"); }
    void Characters(const UStringRef<UTF8>& text) override { events.push_back("C " + Str(text)); }
    std::vector<std::string> events;
};

// Owns a directory with a fresh name under /tmp. The destructor first deletes the files made
// through Write, because rmdir removes only an empty directory; a file put there in another way
// would leave it behind.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/xml10-sax-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir()
    {
        for (const std::string& file : files) std::remove(file.c_str());
        rmdir(path.c_str());
    }
    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string file = path + "/" + name;
        // The unnamed stream is destroyed at the end of this statement. That flushes and closes
        // the file before its path reaches a parser.
        std::ofstream(file) << content;
        files.push_back(file);
        return file;
    }
    std::string path;
    std::vector<std::string> files;
};

// Gives the message of an ExceptionPL, or "no error" if the document parses. An exception of an
// unrelated type passes through and fails the calling test.
std::string ParseError(const std::string& document, const NullOr<FileLocation>& schema = NullOr<FileLocation>())
{
    try {
        ParseXMLToTree(Ref(document), schema);
    } catch (const ExceptionPL& e) {
        return Str(e.uwhat());
    }
    return "no error";
}

// A reader that hands out one byte per read and nothing on every other read.
class TricklingReader : public DataReader {
public:
    explicit TricklingReader(std::string bytes) : m_bytes(std::move(bytes)) {}
    void Reset() override { m_position = 0; }
    bool Finished() const override { return m_position == m_bytes.size(); }
    using DataReader::operator>>;
    DataReader& operator>>(Buffer& out) override
    {
        // m_reads counts the calls: calls 0, 2, 4 and so on deliver a byte, the others leave the
        // buffer as it was. A consumer must therefore take the end of input from Finished() and
        // not from an empty read.
        if ((m_reads++ % 2) == 0 && !Finished() && !out.Full()) out.Put(static_cast<unsigned char>(m_bytes[m_position++]));
        return *this;
    }

private:
    std::string m_bytes;
    std::size_t m_position = 0;
    unsigned m_reads = 0;
};

}  // namespace

TEST_F(XercesTest, BuildsTreesWithLocalNames)
{
    AutoPtr<XMLElement> root = ParseXMLToTree(U8("<?xml version='1.0'?>\n<!-- c --><a x='1'><b>t</b>u</a>\n"),
                                              NullOr<FileLocation>());
    EXPECT_EQ(Str(root->Name()), "a");
    EXPECT_EQ(Str(root->GetAttribute(U8("x"))), "1");
    // An element's value holds its own text only; the "t" belongs to the child.
    EXPECT_EQ(Str(root->GetValue()), "u");
    ASSERT_EQ(root->Children().size(), 1u);
    EXPECT_EQ(Str(root->GetChildElement(U8("b")).GetValue()), "t");

    // Prefixes are dropped from element and attribute names, and the two xmlns declarations are
    // not counted as attributes, so two of the four remain. The reference &#xe9; comes out as the
    // UTF-8 bytes C3 A9.
    root = ParseXMLToTree(U8("<p:root xmlns:p='urn:x' xmlns='urn:d' p:attr='1' other='&#xe9;&amp;'><p:item/><q/></p:root>"),
                          NullOr<FileLocation>());
    EXPECT_EQ(Str(root->Name()), "root");
    ASSERT_EQ(root->Attributes().size(), 2u);
    EXPECT_EQ(Str(root->GetAttribute(U8("attr"))), "1");
    EXPECT_EQ(Str(root->GetAttribute(U8("other"))), "\xc3\xa9&");
    EXPECT_TRUE(root->HasChildElement(U8("item")));
    EXPECT_TRUE(root->HasChildElement(U8("q")));
}

TEST_F(XercesTest, ReadsFromATricklingReader)
{
    Recorder recorder;
    SAXParser parser(recorder, NullOr<FileLocation>());
    // The two bytes of the accented letter arrive in separate reads with an empty read between
    // them, so the parser has to hold the first one.
    TricklingReader reader("<r a='\xc3\xa9'>x<![CDATA[<y>]]></r>");
    parser.Parse(reader);
    // A SAX parser may split text into several events, so just the minimum is checked (start,
    // text, end) and the pieces are joined before comparing.
    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events.front(), "S r [a=\xc3\xa9]");
    std::string text;
    for (const std::string& e : recorder.events)
        if (e.rfind("C ", 0) == 0) text += e.substr(2);
    EXPECT_EQ(text, "x<y>");
    EXPECT_EQ(recorder.events.back(), "E");
}

TEST_F(XercesTest, RefusesEveryDocumentTypeDeclarationBeforeAnyElement)
{
    TempDir dir;
    const std::string secret = dir.Write("secret.txt", "TOPSECRET");
    const std::string dtd = dir.Write("ext.dtd", "<!ENTITY e 'from dtd'>");
    // The last three documents point at files that exist, so their refusal cannot be put down to a
    // file that was not found.
    const std::vector<std::string> documents = {
        "<!DOCTYPE a><a/>",
        "<?xml version='1.0'?>\n<!DOCTYPE a [<!ELEMENT a ANY>]><a>t</a>",
        // billion laughs
        "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'><!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
        "<!ENTITY lol2 '&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;'><!ENTITY lol3 '&lol2;&lol2;&lol2;&lol2;&lol2;'>"
        "<!ENTITY lol4 '&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;'><!ENTITY lol5 '&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;'>"
        "<!ENTITY lol6 '&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;'><!ENTITY lol7 '&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;'>]>"
        "<lolz>&lol7;</lolz>",
        // external entity
        "<!DOCTYPE a [<!ENTITY x SYSTEM 'file://" + secret + "'>]><a>&x;</a>",
        // external DTD and parameter entity
        "<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a>&e;</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file://" + dtd + "'>%p;]><a>&e;</a>",
    };
    for (const std::string& document : documents) {
        Recorder recorder;
        SAXParser parser(recorder, NullOr<FileLocation>());
        try {
            parser.Parse(Ref(document));
            ADD_FAILURE() << "accepted: " << document;
        } catch (const ExceptionPL& e) {
            // rfind with position 0 can match only at the start of the string, so this tests for a
            // prefix. The rest of the message varies with the document.
            EXPECT_EQ(Str(e.uwhat()).rfind("XML parsing error: invalid document structure Line ", 0), 0u) << Str(e.uwhat());
        }
        // Refusal has to come before the first event, or a receiver would already have acted on
        // part of the document.
        EXPECT_TRUE(recorder.events.empty()) << document;
    }
}

TEST_F(XercesTest, ErrorsNameTheLineAndColumn)
{
    // In the second line "<b>" takes characters 1 to 3 and "</" takes 4 and 5, so the unexpected
    // name starts at 6.
    EXPECT_EQ(ParseError("<a>\n<b></a>"), "XML parsing error: expected end of tag 'b' Line 2, Character 6");
    EXPECT_EQ(ParseError("<a>&undefined;</a>").rfind("XML parsing error: ", 0), 0u);
    // Text without any element: the library already refuses it as malformed.
    for (const char* noRoot : {"", "  ", "<?xml version='1.0'?>", "<!-- only -->"})
        EXPECT_EQ(ParseError(noRoot).rfind("XML parsing error: ", 0), 0u) << noRoot;
}

TEST_F(XercesTest, CapsNestingDepth)
{
    std::string ok;
    for (unsigned i = 0; i < cMaximumXMLNestingDepth; ++i) ok += "<e>";
    for (unsigned i = 0; i < cMaximumXMLNestingDepth; ++i) ok += "</e>";
    EXPECT_EQ(ParseError(ok), "no error");
    EXPECT_EQ(ParseError("<r>\n" + ok + "</r>"),
              "XML parsing error: elements nested deeper than 256 levels Line 2, Character 769");
}

TEST_F(XercesTest, ValidatesAgainstACachedSchema)
{
    TempDir dir;
    const std::string schema = dir.Write("list.xsd",
        "<?xml version='1.0'?>\n"
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n"
        "  <xs:element name='list'><xs:complexType><xs:sequence>\n"
        "    <xs:element name='item' type='xs:unsignedInt' maxOccurs='unbounded'/>\n"
        "  </xs:sequence></xs:complexType></xs:element>\n"
        "</xs:schema>\n");
    const std::string permissive = dir.Write("any.xsd",
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element name='list'/></xs:schema>");
    // The parser sends its events to the builder, which holds the tree, so the two belong together
    // and both go to ParseXMLToTree. Two rounds on the same pair show that neither the schema nor
    // the builder is used up by a parse.
    XMLTreeParser builder;
    SAXParser parser(builder, NullOr<FileLocation>(FileLocation(Ref(schema))));
    for (int round = 0; round < 2; ++round) {
        AutoPtr<XMLElement> root = ParseXMLToTree(&parser, &builder, ConstData("<list><item>1</item><item>2</item></list>"));
        EXPECT_EQ(root->Children().size(), 2u);
    }
    // The faulty element stands on the third line in each document: "x" is no unsignedInt, and
    // other is not declared in the sequence.
    const char* bad[] = {
        "<list>\n<item>1</item>\n<item>x</item>\n</list>",
        "<list>\n<item>1</item>\n<other/>\n</list>",
        // a schema hint in the document changes nothing
        nullptr,
    };
    const std::string hinted = "<list xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' xsi:noNamespaceSchemaLocation='" +
                               permissive + "'>\n<item>1</item>\n<other/>\n</list>";
    // The pointer stays valid because hinted is not changed and outlives the loop.
    bad[2] = hinted.c_str();
    // The same parser runs all three documents, so it must be usable again after a parse that
    // threw.
    for (const char* document : bad) {
        try {
            ParseXMLToTree(&parser, &builder, ConstData(document, std::char_traits<char>::length(document)));
            ADD_FAILURE() << document;
        } catch (const ExceptionPL& e) {
            const std::string message = Str(e.uwhat());
            EXPECT_EQ(message.rfind("XML parsing error: ", 0), 0u) << message;
            EXPECT_NE(message.find(" Line 3, Character "), std::string::npos) << message;
        }
    }
    EXPECT_EQ(ParseError("<list><item>1</item></list>", NullOr<FileLocation>(FileLocation(Ref(schema)))), "no error");
}

TEST_F(XercesTest, SchemaFilesThatCannotBeUsed)
{
    TempDir dir;
    Recorder recorder;
    // The schema is read while the parser is constructed, so a bad file shows up here and not at
    // the first Parse.
    EXPECT_THROW(SAXParser(recorder, NullOr<FileLocation>(FileLocation(Ref(dir.path + "/missing.xsd")))),
                 DebuggableException);
    const std::string broken = dir.Write("broken.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'><xs:element");
    EXPECT_ANY_THROW(SAXParser(recorder, NullOr<FileLocation>(FileLocation(Ref(broken)))));
}

// A plain TEST without the fixture, so this case does not call EnsureXerces.
TEST(SimpleXMLParseToTree, ReadsWhatXMLWriterWrites)
{
    class Collector : public UTextReceiver<UTF8> {
    public:
        void Receive(ConstArrayOf<uint8_t> units) override { text.append(reinterpret_cast<const char*>(units.begin()), units.Count()); }
        std::string text;
    } out;
    XMLWriter writer(out, XMLWriter::Indented);
    writer.BeginDocument(XMLWriter::DeclareEncoding)
        .BeginElement(U8("history"))
        .AddAttribute(U8("v"), U8("a&b\"<c>\xc3\xa9"))
        .BeginElement(U8("entry-1"))
        .WriteString(U8("x < y & z > \xc3\xa9"))
        .EndElement()
        .BeginElement(U8("raw"))
        .WriteCData(U8("<tag>&amp;"))
        .EndElement()
        .EndDocument(XMLWriter::FinalLineFeed);
    // Reading back must undo the escaping exactly. In the CDATA section nothing is decoded, so the
    // five characters "&amp;" stay as they are.
    AutoPtr<XMLElement> root = SimpleXML::ParseXMLToTree(Ref(out.text));
    EXPECT_EQ(Str(root->Name()), "history");
    EXPECT_EQ(Str(root->GetAttribute(U8("v"))), "a&b\"<c>\xc3\xa9");
    EXPECT_EQ(Str(root->GetChildElement(U8("entry-1")).GetValue()), "x < y & z > \xc3\xa9");
    EXPECT_EQ(Str(root->GetChildElement(U8("raw")).GetValue()), "<tag>&amp;");

    // A repeated attribute is no error in this parser: the later value replaces the earlier one.
    root = SimpleXML::ParseXMLToTree(U8("<a k='1' k='2'/>"));
    EXPECT_EQ(Str(root->GetAttribute(U8("k"))), "2");

    EXPECT_THROW(SimpleXML::ParseXMLToTree(U8("no elements <?xml version='1.0'?> here")), FormatError);
    EXPECT_THROW(SimpleXML::ParseXMLToTree(U8("")), FormatError);

    std::string deep;
    // The loop includes the limit itself, which gives 257 open tags, one more than allowed.
    for (unsigned i = 0; i <= cMaximumXMLNestingDepth; ++i) deep += "<e>";
    EXPECT_THROW(SimpleXML::ParseXMLToTree(Ref(deep)), ExceptionPL);
}
