/*
 * Pins the exact event sequence of SimpleXMLParserPL, a push parser that accepts much that strict
 * XML forbids, such as elements left open or text outside a root. Recorder turns each callback
 * into one string, and EventsOf runs a whole document through a fresh parser. The parser carries
 * its state from one Parse call to the next, so further tests cut the same document at different
 * places and expect equal events.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "formats/SimpleXMLParserPL.h"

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

// Every event as one line of text, e.g. "S a [x=1][y=2]", "C t", "E a", "P ?xml [version=1.0]".
class Recorder : public XMLHandler {
public:
    void StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) override
    {
        events.push_back("S " + Str(name) + Attributes(attributes));
    }
    void EndElement(const UStringRef<UTF8>& name) override { events.push_back("E " + Str(name)); }
    void Characters(const UStringRef<UTF8>& text) override { events.push_back("C " + Str(text)); }
    void DoProcessingInstructionElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) override
    {
        events.push_back("P " + Str(name) + Attributes(attributes));
    }

    std::vector<std::string> events;

private:
    // Names and values are copied into the event text during the callback, so the record does not
    // depend on the pairs afterwards.
    static std::string Attributes(const XMLAttributePointers& attributes)
    {
        std::string text;
        for (const XMLAttributePair* pair : attributes) text += " [" + Str(pair->Name()) + "=" + Str(pair->Value()) + "]";
        return text;
    }
};

// No call marks the end of input, so what the parser is still holding back after the last byte is
// missing from the result.
std::vector<std::string> EventsOf(const std::string& document)
{
    Recorder recorder;
    SimpleXMLParserPL parser(recorder);
    parser.Parse(Ref(document));
    return recorder.events;
}

using Events = std::vector<std::string>;

// The input is a C string and ends at its first null byte, while the expected events are
// std::string and may contain one.
struct Case {
    const char* document;
    Events events;
};

}  // namespace

TEST(SimpleXMLParserPL, EventsOfDocuments)
{
    // In text an entity is an event of its own, while in an attribute value it is merged in. Hex
    // references up to FF become one byte, so &#xe9; gives E9; &#x100; and the decimal &#65; stay
    // as written. A tag name runs on over a tab, and an end tag keeps the space before ">". CDATA
    // ends at the first "]]>" that fits, so "x]]]>" yields "x]".
    const std::vector<Case> cases = {
        {"<a x='1' y='2'>t</a>", {"S a [x=1] [y=2]", "C t", "E a"}},
        {"<a>x &lt; y</a>", {"S a", "C x ", "C <", "C  y", "E a"}},
        {"a&amp;b<x>", {"C a", "C &", "C b", "S x"}},
        {"<a b='&quot;&amp;&#x41;'>", {"S a [b=\"&A]"}},
        {"<a>&#xe9;&#65;&apos;&#x;</a>", {"S a", "C \xe9", "C &#65;", "C &apos;", std::string("C ") + '\0', "E a"}},
        {"<a>&#x100;&#x0x41;</a>", {"S a", "C &#x100;", "C A", "E a"}},
        {"<a>&lt b <c>d</a>", {"S a"}},  // no ";": everything goes into the entity text
        {"<a>&lt b <c>d;</a>", {"S a", "C &lt b <c>d;", "E a"}},
        {"<a><![CDATA[<b>&amp;]]></a>", {"S a", "C <b>&amp;", "E a"}},
        {"<a><![CDATA[]]></a>", {"S a", "E a"}},
        {"<a><![CDATA[x]]]>]]></a>", {"S a", "C x]", "C ]]>", "E a"}},
        {"<a><!-- a -> b --><b/>--->x</a>", {"S a", "S b", "E b", "C --->x", "E a"}},
        {"<a><!-- c --->y</a>", {"S a", "C y", "E a"}},
        {"</a >", {"E a "}},
        {"<a\tb='1'>", {"S a\tb='1'"}},
        {"<a v='say \"hi\"' w=\"it's\">", {"S a [v=say \"hi\"] [w=it's]"}},
        {"<?xml version='1.0'?><r/>", {"P ?xml [version=1.0]", "S r", "E r"}},
        {"<?xml?>", {"P ?xml?"}},
        {"<a x='1'/><b />", {"S a [x=1]", "E a", "S b", "E b"}},
        {"<my-tag data-x='1'>v</my-tag>", {"S my-tag [data-x=1]", "C v", "E my-tag"}},
        {"<a x=  junk'v'>", {"S a [x=v]"}},
        {"<a>tail", {"S a"}},  // text after the last markup is not reported
        {"<a>line\r\n\tnext</a>", {"S a", "C line\r\n\tnext", "E a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(EventsOf(c.document), c.events) << c.document;
}

TEST(SimpleXMLParserPL, CuttingAtEveryByteGivesTheSameEvents)
{
    std::string high;
    // The counter is an int because a byte-sized one could not pass 0xFF and the loop would not
    // end.
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    // Mixes the constructs whose state must survive a cut: both quote styles, entities, a comment
    // with inner dashes, CDATA with an extra bracket and self-closing tags. The entity text begun
    // by the last "&amp" runs on to the next ";", so the final semicolon is needed to end it.
    const std::string document = "<?xml version=\"1.0\"?><root a=\"x&amp;y&quot;\" b='" + high +
                                 "'>\n\t<child-1 k='v'>te&lt;xt&#xe9;" + high +
                                 "</child-1><!-- note -- -->\n<![CDATA[<raw>&amp;]]]><e/><f x='1'/>&amp</root>;";
    const Events whole = EventsOf(document);
    // Guards the comparisons below, since two empty lists would also be equal.
    ASSERT_GT(whole.size(), 10u);
    // The first and last cut leave one of the two pieces empty, which must not disturb the state
    // either.
    for (std::size_t cut = 0; cut <= document.size(); ++cut) {
        Recorder recorder;
        SimpleXMLParserPL parser(recorder);
        parser.Parse(Ref(document.substr(0, cut)));
        parser.Parse(Ref(document.substr(cut)));
        EXPECT_EQ(recorder.events, whole) << "cut at " << cut;
    }
    Recorder bytewise;
    SimpleXMLParserPL parser(bytewise);
    for (char c : document) parser.Parse(Ref(std::string(1, c)));
    EXPECT_EQ(bytewise.events, whole);
}

TEST(SimpleXMLParserPL, HighBytesInTextAndAttributesPassThrough)
{
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
    // The extra parentheses keep the macro from taking the commas inside the braces as argument
    // separators.
    EXPECT_EQ(EventsOf("<a v='" + high + "'>" + high + "</a>"), (Events{"S a [v=" + high + "]", "C " + high, "E a"}));
}

TEST(SimpleXMLParserPL, ManyAttributesReuseSlots)
{
    Events expected;
    std::string document;
    // The tags carry 2, 5 and then 2 attributes. The third must report its own two and nothing
    // left from the longer second one; the round number as value would reveal a stale entry.
    for (int round = 0; round < 3; ++round) {
        const int count = round == 1 ? 5 : 2;
        std::string tag = "<t";
        std::string event = "S t";
        for (int i = 0; i < count; ++i) {
            tag += " a" + std::to_string(i) + "='" + std::to_string(round) + "'";
            event += " [a" + std::to_string(i) + "=" + std::to_string(round) + "]";
        }
        document += tag + ">";
        expected.push_back(event);
    }
    EXPECT_EQ(EventsOf(document), expected);
}

namespace {

// The parser can be built without a separate handler, and a subclass then receives the events by
// overriding the callbacks.
class Throwing : public SimpleXMLParserPL {
public:
    void StartElement(const UStringRef<UTF8>&, const XMLAttributePointers&) override { throw std::runtime_error("stop"); }
};

}  // namespace

TEST(SimpleXMLParserPL, HandlerExceptionsPassOut)
{
    Throwing parser;
    EXPECT_THROW(parser.Parse(U8("<a>")), std::runtime_error);
    SimpleXMLParserPL quiet;
    quiet.Parse(U8("<a>t</a>"));
    quiet.Parse(U8(""));
    EXPECT_EQ(quiet.CurrentState(), SimpleXMLParserPL::Text);
}
