#include "formats/XMLElement.h"

#include <cstring>

#include "text/Local8Bit.h"
#include "text/MakeUString.h"

namespace {

UStringRef<UTF8> Utf8View(const char* text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    return UStringRef<UTF8>(begin, begin + (text ? std::strlen(text) : 0));
}

SharedUString<UTF8> Shared(const UStringRef<UTF8>& text) { return SharedUString<UTF8>(MakeUString(text)); }

}  // namespace

XMLElement::XMLElement(const UStringRef<UTF8>& name, const AttributeMap& attributes)
    : m_name(Shared(name)), m_attributes(attributes)
{
}

XMLElement::XMLElement(const char* name, const AttributeMap& attributes)
    : m_name(UnixPlatform::ToUTF8(UStringRef<Local8Bit>(name, name + (name ? std::strlen(name) : 0)))),
      m_attributes(attributes)
{
}

void XMLElement::SetName(const UStringRef<UTF8>& name) { m_name.RefToBody(name); }

void XMLElement::SetAttribute(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    m_attributes[Shared(name)] = Shared(value);
}

void XMLElement::AppendCharacters(const UStringRef<UTF8>& text)
{
    m_value.insert(m_value.end(), text.begin(), text.begin() + text.SizeInUnits());
}

XMLElement& XMLElement::AddChildElement(const XMLElement& element)
{
    m_children.push_back(element);
    return m_children.back();
}

UStringRef<UTF8> XMLElement::GetValue() const
{
    if (m_value.empty()) return UStringRef<UTF8>();
    return UStringRef<UTF8>(m_value.data(), m_value.data() + m_value.size());
}

bool XMLElement::HasAttribute(const UStringRef<UTF8>& name) const
{
    return m_attributes.find(Shared(name)) != m_attributes.end();
}

bool XMLElement::HasAttribute(const char* name) const { return HasAttribute(Utf8View(name)); }

UStringRef<UTF8> XMLElement::GetAttribute(const UStringRef<UTF8>& name) const
{
    const auto found = m_attributes.find(Shared(name));
    if (found == m_attributes.end()) throw NoSuchAttribute();
    return found->second.Ref();
}

UStringRef<UTF8> XMLElement::GetAttribute(const char* name) const { return GetAttribute(Utf8View(name)); }

bool XMLElement::HasChildElement(const UStringRef<UTF8>& name) const
{
    for (const XMLElement& child : m_children)
        if (child.m_name.Ref() == name) return true;
    return false;
}

const XMLElement& XMLElement::GetChildElement(const UStringRef<UTF8>& name) const
{
    for (const XMLElement& child : m_children)
        if (child.m_name.Ref() == name) return child;
    throw NoSuchChildElement();
}
