#pragma once

// XMLTreeParser: the XMLReceiver that builds an XMLElement tree. Text outside the root element is dropped.

#include <vector>

#include "core/AutoPtr.h"
#include "formats/XMLElement.h"
#include "formats/XMLReceiver.h"

class XMLTreeParser : public XMLReceiver {
public:
    XMLTreeParser() = default;
    XMLTreeParser(const XMLTreeParser&) = delete;
    XMLTreeParser& operator=(const XMLTreeParser&) = delete;

    // With no open element, a new root (replacing any earlier one); otherwise a child of the innermost.
    void StartElement(const UStringRef<UTF8>& name, const XMLAttributeMap& attributes) override;
    void EndElement() override;
    void Characters(const UStringRef<UTF8>& text) override;

    bool HasRoot() const { return !m_root.IsNull(); }
    // The root, moved out (null when no element was seen); the builder is then empty.
    AutoPtr<XMLElement> ReleaseRoot();

private:
    AutoPtr<XMLElement> m_root;
    std::vector<XMLElement*> m_open;
};
