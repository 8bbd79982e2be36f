#pragma once

// The small XML writer's refusals of names it cannot write.

#include "text/ExceptionPL.h"

// "Unable to write XML element with invalid element name '{s}'"
class InvalidXMLElementName : public ExceptionPL {
public:
    explicit InvalidXMLElementName(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

// "Unable to write XML element '{elementName}' with invalid attribute name '{attributeName}'"
class InvalidXMLAttributeName : public ExceptionPL {
public:
    explicit InvalidXMLAttributeName(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};
