#pragma once

// The element events and tree of formats/SAXParser.h, read with the small XML parser instead of the XML
// library: no validation, no namespaces, only the entity forms of formats/SimpleXMLParserPL.h. For the
// system's own files written by formats/XMLWriter.h.

#include <cstdint>

#include "core/AutoPtr.h"
#include "formats/SimpleXMLParserPL.h"
#include "formats/XMLElement.h"
#include "formats/XMLReceiver.h"

namespace SimpleXML {

// Forwards the small parser's events to an XMLReceiver; processing instructions are dropped, a later
// attribute of the same name replaces an earlier one. Elements nested deeper than cMaximumXMLNestingDepth
// throw ExceptionPL.
class SAXParser : public SimpleXMLParserPL {
public:
    explicit SAXParser(XMLReceiver& receiver) : m_receiver(&receiver) {}

    void StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) override;
    void EndElement(const UStringRef<UTF8>& name) override;
    void Characters(const UStringRef<UTF8>& text) override;

private:
    XMLReceiver* m_receiver;
    uint32_t m_depth = 0;
};

// The tree of the whole text; FormatError when it holds no element.
AutoPtr<XMLElement> ParseXMLToTree(const UStringRef<UTF8>& text);

}  // namespace SimpleXML
