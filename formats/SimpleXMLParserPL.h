#pragma once

// SimpleXMLParserPL: a small incremental XML scanner for the documents the system writes itself
// (formats/XMLWriterPL.h, formats/XMLWriter.h). A byte-level state machine reports start tags with their
// attributes, end tags, processing instructions and character data to an XMLHandler. It is not a
// conforming parser: it knows no document type declarations, namespaces or validation, checks nothing and
// never throws on its own account; any byte sequence is consumed. Exceptions of the handler pass out of
// Parse and leave the parser in the middle of its state.
//
// Only the space byte separates; tab, CR and LF are ordinary bytes. Character data is reported in pieces:
// a Characters call ends at every "<" and at every entity reference, and each decoded reference is its own
// call. Text after the last markup stays unreported. The entity forms read are &lt; &gt; &amp; &quot; and
// &#xHH; (one byte, the inverse of the small writer's escaping of bytes 0x80 and above); every other
// reference is passed on as written.
//
// Beyond the scanner's basic rules, "<a/>" and "<a x='1'/>" report a start and an end tag, and "-" inside
// an element name is part of the name ("<!--" alone opens a comment).
//
// The events do not depend on where the document is cut between Parse calls. A parser serves one document.

#include <cstdint>
#include <vector>

#include "formats/XMLHandler.h"
#include "text/AutoUString.h"
#include "text/UTF8StringBuilder.h"
#include "text/UStringRef.h"

class SimpleXMLParserPL : public XMLHandler {
public:
    enum State : int32_t {
        Text = 0,
        TextEntity = 1,
        TagName = 2,
        EndTagName = 3,
        InsideTag = 4,
        AttributeName = 5,
        AttributeEquals = 6,
        AttributeValue = 7,
        AttributeEntity = 8,
        Comment = 9,
        CData = 10,
    };

    // Reports to itself: a derived class overrides the handler operations.
    SimpleXMLParserPL();
    // Reports to the handler, which must outlive the parser.
    explicit SimpleXMLParserPL(XMLHandler& handler);
    SimpleXMLParserPL(const SimpleXMLParserPL&) = delete;
    SimpleXMLParserPL& operator=(const SimpleXMLParserPL&) = delete;

    // Feeds the next piece of the document.
    void Parse(const UStringRef<UTF8>& text);

    // The handler operations of a parser that reports to itself do nothing.
    void StartElement(const UStringRef<UTF8>& name, const XMLAttributePointers& attributes) override;
    void EndElement(const UStringRef<UTF8>& name) override;
    void Characters(const UStringRef<UTF8>& text) override;

    State CurrentState() const { return m_state; }

protected:
    // The exit action of the current state, the entry action of the new one, then the change.
    void TransitionState(State next);
    // The entity text (with its "&" and ";") decoded; a view valid until the next byte is handled.
    UStringRef<UTF8> DecodeEscapeString();

private:
    void Handle(uint8_t byte);
    void HandleTagName(uint8_t byte);
    void HandleCData(uint8_t byte);
    void Exit(State next);
    void Enter(State next);
    void ReportTag();
    void FlushText();

    State m_state = Text;
    uint8_t m_current = 0;
    uint8_t m_previous = 0;
    uint8_t m_beforePrevious = 0;
    uint8_t m_quote = 0;
    uint32_t m_heldCDataBytes = 0;  // how many of previous and before-previous hold content bytes
    UTF8StringBuilder m_text;
    AutoUString<UTF8> m_entity;
    AutoUString<UTF8> m_decoded;
    AutoUString<UTF8> m_tagName;
    XMLAttributePointers m_attributePointers;
    std::vector<XMLAttributePair> m_attributeSlots;  // reused from tag to tag; never shrinks
    AutoUString<UTF8> m_currentName;
    AutoUString<UTF8> m_currentValue;
    uint32_t m_attributeCount = 0;
    int32_t m_dashCount = 0;
    bool m_emptyElement = false;  // a "/" closed the start tag
    XMLHandler* m_handler;
};
