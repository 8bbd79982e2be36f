#pragma once

// XMLElement: the element tree built over either XML parser (formats/SAXParser.h) and written by
// XMLWriter::WriteXMLElement. A plain value: copying an element copies its whole subtree. Attributes are
// kept in a map ordered by the bytes of the name, so a name occurs once; children are kept in document
// order. A reference to a child is valid only until the next child is added to the same parent.

#include <cstdint>
#include <map>
#include <vector>

#include "core/DebuggableException.h"
#include "text/SharedUString.h"
#include "text/UStringRef.h"

class NoSuchAttribute : public DebuggableException {};
class NoSuchChildElement : public DebuggableException {};

class XMLElement {
public:
    using AttributeMap = std::map<SharedUString<UTF8>, SharedUString<UTF8>>;

    XMLElement() = default;
    XMLElement(const UStringRef<UTF8>& name, const AttributeMap& attributes);
    // The name in the local 8-bit encoding, transcoded to UTF-8.
    XMLElement(const char* name, const AttributeMap& attributes);

    void SetName(const UStringRef<UTF8>& name);
    // Inserts the attribute, or replaces the value of the one with exactly that name.
    void SetAttribute(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
    void AppendCharacters(const UStringRef<UTF8>& text);
    // Appends a copy; the reference is valid until the next child is added here.
    XMLElement& AddChildElement(const XMLElement& element);

    UStringRef<UTF8> GetValue() const;

    // Exact, case-sensitive names; a C string is taken as UTF-8.
    bool HasAttribute(const UStringRef<UTF8>& name) const;
    bool HasAttribute(const char* name) const;
    // Throws NoSuchAttribute when absent.
    UStringRef<UTF8> GetAttribute(const UStringRef<UTF8>& name) const;
    UStringRef<UTF8> GetAttribute(const char* name) const;

    bool HasChildren() const { return !m_children.empty(); }
    bool HasChildElement(const UStringRef<UTF8>& name) const;
    // The first child of that name in document order; throws NoSuchChildElement when there is none.
    const XMLElement& GetChildElement(const UStringRef<UTF8>& name) const;

    UStringRef<UTF8> Name() const { return m_name.Ref(); }
    const AttributeMap& Attributes() const { return m_attributes; }
    const std::vector<XMLElement>& Children() const { return m_children; }

private:
    SharedUString<UTF8> m_name;
    AttributeMap m_attributes;
    std::vector<uint8_t> m_value;
    std::vector<XMLElement> m_children;
};
