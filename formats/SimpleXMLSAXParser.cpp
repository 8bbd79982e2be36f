#include "formats/SimpleXMLSAXParser.h"

#include "formats/FormatError.h"
#include "formats/XMLNestingTooDeep.h"
#include "formats/XMLTreeParser.h"

namespace SimpleXML {

void SAXParser::StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes)
{
    if (m_depth >= cMaximumXMLNestingDepth) ThrowXMLNestingTooDeep();
    XMLAttributeMap map;
    for (const XMLAttributePair* pair : attributes) map[pair->Name()] = pair->Value();
    ++m_depth;
    m_receiver->StartElement(name, map);
}

void SAXParser::EndElement(const UStringRef<UTF8>&)
{
    if (m_depth > 0) --m_depth;
    m_receiver->EndElement();
}

void SAXParser::Characters(const UStringRef<UTF8>& text) { m_receiver->Characters(text); }

AutoPtr<XMLElement> ParseXMLToTree(const UStringRef<UTF8>& text)
{
    XMLTreeParser builder;
    SAXParser parser(builder);
    parser.Parse(text);
    if (!builder.HasRoot()) throw FormatError();
    return builder.ReleaseRoot();
}

}  // namespace SimpleXML
