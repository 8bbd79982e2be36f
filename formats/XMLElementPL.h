#pragma once

// XMLElementPL: one element of a tree built by XMLTreeParserPL over the small XML parser. Copying an
// element copies its whole subtree. An element can be refilled in place (Reset, AddChildElement with a
// name), so that one tree parser reads a document again without rebuilding the tree; GetElementList then
// drops the children that were not refilled.

#include <list>
#include <vector>

#include "core/NullOr.h"
#include "formats/XMLHandler.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class XMLElementPL {
public:
    using ElementList = std::list<XMLElementPL>;

    XMLElementPL(const UStringRef<UTF8>& name, const std::vector<XMLAttributePair>& attributes);
    XMLElementPL(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes);
    // A copy of the subtree as it reads now (children not refilled are left out); no refill under way.
    XMLElementPL(const XMLElementPL& other);
    XMLElementPL& operator=(const XMLElementPL& other);

    // Appends a copy and returns the stored child.
    XMLElementPL& AddChildElement(const XMLElementPL& element);
    // Refills the next child of a refill under way, else appends a new child.
    XMLElementPL& AddChildElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes);
    // New name and attributes, empty text; the children are refilled from the first on.
    void Reset(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes);

    // The children, less those not refilled since the last Reset.
    const ElementList& GetElementList() const;

    // Names compared ignoring ASCII case; the first match wins.
    bool HasAttribute(const UStringRef<UTF8>& name) const;
    // The value, or an empty view when there is no such attribute.
    UStringRef<UTF8> GetAttribute(const UStringRef<UTF8>& name) const;

    UStringRef<UTF8> Name() const { return m_name.Ref(); }
    UStringRef<UTF8> Text() const { return m_text.Ref(); }
    const std::vector<XMLAttributePair>& Attributes() const { return m_attributes; }
    void AppendText(const UStringRef<UTF8>& text) { m_text += text; }

private:
    void CopyAttributes(const XMLAttributePointers& attributes);

    CopiedUString<UTF8> m_name;
    std::vector<XMLAttributePair> m_attributes;
    CopiedUString<UTF8> m_text;
    mutable ElementList m_children;
    mutable NullOr<ElementList::iterator> m_reusePosition;
};
