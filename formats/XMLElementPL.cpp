#include "formats/XMLElementPL.h"

#include <utility>

#include "text/UStringRefIgnoringCase.h"

XMLElementPL::XMLElementPL(const UStringRef<UTF8>& name, const std::vector<XMLAttributePair>& attributes)
    : m_name(name), m_attributes(attributes)
{
}

XMLElementPL::XMLElementPL(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) : m_name(name)
{
    CopyAttributes(attributes);
}

XMLElementPL::XMLElementPL(const XMLElementPL& other)
    : m_name(other.m_name), m_attributes(other.m_attributes), m_text(other.m_text),
      m_children(other.GetElementList())
{
}

XMLElementPL& XMLElementPL::operator=(const XMLElementPL& other)
{
    if (this != &other) {
        XMLElementPL copy(other);
        m_name = std::move(copy.m_name);
        m_attributes.swap(copy.m_attributes);
        m_text = std::move(copy.m_text);
        m_children.swap(copy.m_children);
        m_reusePosition.Reset();
    }
    return *this;
}

void XMLElementPL::CopyAttributes(const XMLAttributePointers& attributes)
{
    std::vector<XMLAttributePair> copies;
    copies.reserve(attributes.size());
    for (const XMLAttributePair* pair : attributes) copies.push_back(*pair);
    m_attributes.swap(copies);
}

XMLElementPL& XMLElementPL::AddChildElement(const XMLElementPL& element)
{
    m_children.push_back(element);
    return m_children.back();
}

XMLElementPL& XMLElementPL::AddChildElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes)
{
    if (!m_reusePosition.IsNull() && m_reusePosition.Value() != m_children.end()) {
        XMLElementPL& child = *m_reusePosition.Value();
        child.Reset(name, attributes);
        ++m_reusePosition.Value();
        return child;
    }
    m_children.push_back(XMLElementPL(name, attributes));
    return m_children.back();
}

void XMLElementPL::Reset(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes)
{
    m_name = name;
    CopyAttributes(attributes);
    m_text = UStringRef<UTF8>();
    m_reusePosition = m_children.begin();
}

const XMLElementPL::ElementList& XMLElementPL::GetElementList() const
{
    if (!m_reusePosition.IsNull() && m_reusePosition.Value() != m_children.end()) {
        m_children.erase(m_reusePosition.Value(), m_children.end());
        m_reusePosition.Reset();
    }
    return m_children;
}

bool XMLElementPL::HasAttribute(const UStringRef<UTF8>& name) const
{
    for (const XMLAttributePair& pair : m_attributes)
        if (EqualIgnoringCase(pair.Name().Ref(), name)) return true;
    return false;
}

UStringRef<UTF8> XMLElementPL::GetAttribute(const UStringRef<UTF8>& name) const
{
    for (const XMLAttributePair& pair : m_attributes)
        if (EqualIgnoringCase(pair.Name().Ref(), name)) return pair.Value().Ref();
    return UStringRef<UTF8>();
}
