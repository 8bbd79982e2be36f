#include "formats/XMLTreeParser.h"

#include <utility>

void XMLTreeParser::StartElement(const UStringRef<UTF8>& name, const XMLAttributeMap& attributes)
{
    if (m_open.empty()) {
        m_root.Reset(new XMLElement(name, attributes));
        m_open.push_back(m_root.Get());
        return;
    }
    // The child is stored by value in its parent: adding it may move its siblings, never its ancestors.
    XMLElement& child = m_open.back()->AddChildElement(XMLElement(name, attributes));
    m_open.push_back(&child);
}

void XMLTreeParser::EndElement()
{
    if (!m_open.empty()) m_open.pop_back();
}

void XMLTreeParser::Characters(const UStringRef<UTF8>& text)
{
    if (!m_open.empty()) m_open.back()->AppendCharacters(text);
}

AutoPtr<XMLElement> XMLTreeParser::ReleaseRoot()
{
    m_open.clear();
    return std::move(m_root);
}
