// The small XML reader: its events (character data joined) and the tree built from them, whole and in the
// input's cuts, must be the same; the tree is copied and walked to its leaves.

#include <cstdint>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "formats/SimpleXMLParserPL.h"
#include "formats/XMLElementPL.h"
#include "formats/XMLTreeParserPL.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"

namespace {

// Checks two parsers on the same input, each uncut and cut, by comparing text logs. Events records
// the callbacks of the event parser, while Tree lets the tree parser build elements and Walk
// writes them out. Every run makes its own parser, since a parser carries its state from one piece
// to the next.
std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

class EventLog : public XMLHandler {
public:
    void StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) override
    {
        log += "<" + Str(name);
        for (const XMLAttributePair* a : attributes)
            log += " " + Str(a->Name().Ref()) + "=" + Str(a->Value().Ref()) + ";";
        log += ">";
    }
    void EndElement(const UStringRef<UTF8>& name) override { log += "</" + Str(name) + ">"; }
    // Pieces are joined without a mark, so where the character data was split does not show.
    void Characters(const UStringRef<UTF8>& text) override { log += Str(text); }
    void DoProcessingInstructionElement(const UStringRef<UTF8>& name, const XMLAttributePointers&) override
    {
        log += "<?" + Str(name) + ">";
    }
    std::string log;
};

// Writes an element and, by recursion, its children: <a x="1">t<b/></a> gives (a|t x=1(b|)).
void Walk(const XMLElementPL& element, std::string& log)
{
    log += "(" + Str(element.Name()) + "|" + Str(element.Text());
    for (const XMLAttributePair& a : element.Attributes())
        log += " " + Str(a.Name().Ref()) + "=" + Str(a.Value().Ref());
    for (const XMLElementPL& child : element.GetElementList())
        Walk(child, log);
    log += ")";
}

std::string Events(fuzz::CutInput input)
{
    EventLog events;
    SimpleXMLParserPL parser(events);
    fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { parser.Parse(UStringRef<UTF8>(p, p + n)); });
    // The final state is part of the log, so input that stops inside markup must leave both runs
    // in the same state. Nothing is caught here, unlike in Tree.
    return events.log + "#" + std::to_string(parser.CurrentState());
}

std::string Tree(fuzz::CutInput input)
{
    std::string log;
    try {
        XMLTreeParserPL parser;
        fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { parser.Parse(UStringRef<UTF8>(p, p + n)); });
        // Without a root the log stays empty, and the other run must then have none either.
        if (const XMLElementPL* root = parser.Root()) {
            // Walking the copy rather than the root also exercises copying of the whole element.
            const XMLElementPL copy(*root);
            Walk(copy, log);
        }
    } catch (const DebuggableException& e) {
        return std::string("error ") + typeid(e).name();
    }
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    fuzz::SameOutcome(Events(whole), Events(cut));
    fuzz::SameOutcome(Tree(whole), Tree(cut));
    return 0;
}
