#include "formats/XMLTreeParserPL.h"

#include "formats/XMLNestingTooDeep.h"

void XMLTreeParserPL::StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes)
{
    if (m_open.size() >= cMaximumXMLNestingDepth) ThrowXMLNestingTooDeep();
    XMLElementPL* element;
    if (!m_open.empty()) {
        element = &m_open.back()->AddChildElement(name, attributes);
    } else if (m_root) {
        m_root->Reset(name, attributes);
        element = m_root.get();
    } else {
        m_root.reset(new XMLElementPL(name, attributes));
        element = m_root.get();
    }
    m_open.push_back(element);
}

void XMLTreeParserPL::EndElement(const UStringRef<UTF8>&)
{
    if (!m_open.empty()) m_open.pop_back();
}

void XMLTreeParserPL::Characters(const UStringRef<UTF8>& text)
{
    if (!m_open.empty()) m_open.back()->AppendText(text);
}

void XMLTreeParserPL::DoProcessingInstructionElement(const UStringRef<UTF8>&, const XMLAttributePointers&) {}
