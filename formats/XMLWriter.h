#pragma once

// XMLWriter: the streaming writer of the system's XML files and messages, to a UTF-8 text receiver. A start
// tag stays open until content, a child or the end tag follows, so attributes can be added one by one. Every
// operation but the constructor returns the writer, for chaining. Names are not validated; UTF-8 text is
// written unchanged. Text that holds a control byte XML cannot carry (0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F,
// 0x7F) is refused with InvalidXMLText (by WriteString and WriteCData) before any of it is written.

#include <cstdint>
#include <vector>

#include "text/ExceptionPL.h"
#include "text/SharedUString.h"
#include "text/UStringRef.h"
#include "text/UTextReceiver.h"

class XMLElement;

class InvalidXMLText : public ExceptionPL {
public:
    explicit InvalidXMLText(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

class XMLWriter {
public:
    enum XMLFormatStyle : int32_t {
        Indented = 0,    // a line feed and one tab per open element before every start tag
        LineBreaks = 1,  // a line feed only
        // any other value: no layout
    };
    enum EncodingDeclaration : int32_t { DeclareEncoding = 0, NoEncodingDeclaration = 1 };
    enum EndDocumentStyle : int32_t { FinalLineFeed = 0, NoFinalLineFeed = 1 };

    XMLWriter(UTextReceiver<UTF8>& receiver, XMLFormatStyle style);
    XMLWriter(const XMLWriter&) = delete;
    XMLWriter& operator=(const XMLWriter&) = delete;

    // Off unless set: text and attribute values then write CR as "&#xd;" and LF as "&#xa;".
    void SetEscapeLineBreaks(bool on) { m_escapeLineBreaks = on; }

    // Starts the receiver and writes the declaration.
    XMLWriter& BeginDocument(EncodingDeclaration declaration);
    XMLWriter& BeginElement(const UStringRef<UTF8>& name);
    XMLWriter& BeginElement(const char* name);
    // Must follow BeginElement or another AddAttribute.
    XMLWriter& AddAttribute(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value);
    XMLWriter& AddAttribute(const char* name, const UStringRef<UTF8>& value);
    XMLWriter& WriteString(const UStringRef<UTF8>& text);
    // The text unchanged in one CDATA section; it must not hold "]]>".
    XMLWriter& WriteCData(const UStringRef<UTF8>& text);
    XMLWriter& BeginWritingTagContent();
    XMLWriter& AfterWritingTagContent();
    // "<a></a>" for an element without content; nothing is written when no element is open.
    XMLWriter& EndElement();
    // Closes every open element and ends the receiver's text.
    XMLWriter& EndDocument(EndDocumentStyle style);
    // The element, its attributes in map order, its value (before the children) and its children.
    XMLWriter& WriteXMLElement(const XMLElement& element);

private:
    enum WriterState : int32_t { Nothing = 0, StartTagOpen = 1, StartTagClosed = 2, Content = 3, EndTag = 4 };

    void Write(const UStringRef<UTF8>& text);
    void CloseStartTag();
    void LineFeedAndTabs(std::size_t tabs);
    void WriteEscaped(const UStringRef<UTF8>& text, bool attribute);

    UTextReceiver<UTF8>& m_receiver;
    XMLFormatStyle m_style;
    bool m_escapeLineBreaks = false;
    std::vector<SharedUString<UTF8>> m_open;
    WriterState m_state = Nothing;
};
