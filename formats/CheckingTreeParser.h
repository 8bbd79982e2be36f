#pragma once

// A tree parser that also counts the elements left open, which XMLTreeParserPL keeps to itself: a document cut
// short parses without error but leaves elements open, and readers of stored files refuse it by this count.

#include "formats/XMLTreeParserPL.h"

class CheckingTreeParser : public XMLTreeParserPL {
public:
    void StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) override
    {
        XMLTreeParserPL::StartElement(name, attributes);
        ++m_open;
    }
    void EndElement(const UStringRef<UTF8>& name) override
    {
        XMLTreeParserPL::EndElement(name);
        if (m_open) --m_open;
    }
    unsigned Open() const { return m_open; }

private:
    unsigned m_open = 0;
};
