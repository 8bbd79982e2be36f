#pragma once

// XMLTreeParserPL: builds a tree of XMLElementPL from the small parser's events. Feed the document through
// Parse and read Root(). Text before and after the root element is dropped; processing instructions leave
// no trace. A document nested deeper than cMaximumXMLNestingDepth elements throws ExceptionPL.
//
// The root is kept from document to document and refilled in place; since the scanner has no reset of
// its own, callers make a new tree parser for every file.

#include <memory>
#include <vector>

#include "formats/SimpleXMLParserPL.h"
#include "formats/XMLElementPL.h"

class XMLTreeParserPL : public SimpleXMLParserPL {
public:
    XMLTreeParserPL() = default;

    void StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) override;
    // Closes the innermost open element whatever the name.
    void EndElement(const UStringRef<UTF8>& name) override;
    void Characters(const UStringRef<UTF8>& text) override;
    void DoProcessingInstructionElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) override;

    // Closes every open element; the tree stays.
    void Reset() { m_open.clear(); }

    // Null when no start tag was seen.
    const XMLElementPL* Root() const { return m_root.get(); }
    XMLElementPL* Root() { return m_root.get(); }

private:
    std::unique_ptr<XMLElementPL> m_root;
    std::vector<XMLElementPL*> m_open;
};
