#pragma once

// XMLHandler: the receiver of the small XML parser's events (formats/SimpleXMLParserPL.h). The attribute
// pointers handed to StartElement point into the parser's own storage and are valid only during the call.

#include <vector>

#include "formats/Pair.h"
#include "text/SharedUString.h"
#include "text/UStringRef.h"

using XMLAttributePair = Pair<SharedUString<UTF8>, SharedUString<UTF8>>;
using XMLAttributePointers = std::vector<XMLAttributePair*>;

class XMLHandler {
public:
    virtual ~XMLHandler() = default;
    virtual void StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) = 0;
    virtual void EndElement(const UStringRef<UTF8>& name) = 0;
    virtual void Characters(const UStringRef<UTF8>& text) = 0;
    // A processing instruction, the XML declaration included; the name keeps its leading "?".
    virtual void DoProcessingInstructionElement(const UStringRef<UTF8>& /*name*/,
                                                const XMLAttributePointers& /*attributes*/) {}
};

// The deepest element nesting that the tree builders over either XML parser accept: deeper documents fail
// with the parser's error instead of exhausting the stack when the tree is copied, written or destroyed.
constexpr unsigned cMaximumXMLNestingDepth = 256;
