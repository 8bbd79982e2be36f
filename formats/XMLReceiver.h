#pragma once

// XMLReceiver: the receiver of element events from either XML parser (formats/SAXParser.h,
// formats/SimpleXMLSAXParser.h). Names and texts are UTF-8; each default does nothing.

#include <map>

#include "text/SharedUString.h"
#include "text/UStringRef.h"

using XMLAttributeMap = std::map<SharedUString<UTF8>, SharedUString<UTF8>>;

class XMLReceiver {
public:
    virtual ~XMLReceiver() = default;
    virtual void StartElement(const UStringRef<UTF8>& /*name*/, const XMLAttributeMap& /*attributes*/) {}
    virtual void EndElement() {}
    virtual void Characters(const UStringRef<UTF8>& /*text*/) {}
};
