#pragma once

// XMLWriterPL: the small XML writer. It writes a document line by line to a LineReceiver (a line break is
// one ReceiveLineBreak with an empty range; the receiver decides which bytes end a line). Its text escaping
// writes every byte of 0x80 and above as "&#xhh;", which the small parser (formats/SimpleXMLParserPL.h)
// turns back into the same byte, so written values read back byte for byte. Attribute values keep such
// bytes, tabs and line breaks unchanged. Element and attribute names are checked before anything of the
// element is written. The empty-element form is never written.
//
// One writer serves one document: BeginDocument, any sequence of BeginElement, WriteString, WriteComment
// and EndElement, then EndDocument.

#include <cstdint>
#include <vector>

#include "core/LineReceiver.h"
#include "core/NullOr.h"
#include "formats/Pair.h"
#include "formats/XMLWriterPLErrors.h"
#include "text/CopiedUString.h"
#include "text/ListPL.h"
#include "text/UStringRef.h"

using XMLWriterPLAttribute = Pair<CopiedUString<UTF8>, CopiedUString<UTF8>>;
using XMLWriterPLAttributeList = ListPL<XMLWriterPLAttribute>;

class XMLWriterPL {
public:
    enum XMLFormatStyle : int32_t {
        Indented = 0,    // a line break and one tab per open element before every start tag
        LineBreaks = 1,  // line breaks without tabs
        // any other value: no line breaks
    };

    XMLWriterPL(LineReceiver& receiver, XMLFormatStyle style);
    XMLWriterPL(const XMLWriterPL&) = delete;
    XMLWriterPL& operator=(const XMLWriterPL&) = delete;

    // The declaration (with the encoding when given) and the root's start tag.
    void BeginDocument(const UStringRef<UTF8>& rootName, const XMLWriterPLAttributeList& attributes,
                       const NullOr<CopiedUString<UTF8>>& encoding);
    // An empty encoding text means no encoding declaration.
    void BeginDocument(const UStringRef<UTF8>& rootName, const UStringRef<UTF8>& encoding);
    // Closes every open element and ends the receiver's stream.
    void EndDocument();

    void BeginElement(const UStringRef<UTF8>& name, const XMLWriterPLAttributeList& attributes);
    void BeginElement(const UStringRef<UTF8>& name) { BeginElement(name, EmptyAttributeList()); }
    // Nothing when no element is open.
    void EndElement();
    void WriteString(const UStringRef<UTF8>& text);
    // The text unescaped; a text with a line feed after its first byte stands on lines of its own.
    void WriteComment(const UStringRef<UTF8>& text);

    // The attribute list of elements without attributes. Constant-initialised, so usable from any static
    // initialiser; destroyed at process exit.
    static const XMLWriterPLAttributeList m_emptyAttributeList;
    static const XMLWriterPLAttributeList& EmptyAttributeList() { return m_emptyAttributeList; }
    // The rule for element and attribute names.
    static bool IsValidName(const UStringRef<UTF8>& name);

private:
    enum LastWritten : int32_t { Nothing = 0, StartTag = 1, Content = 2, EndTag = 3 };

    void Write(const UStringRef<UTF8>& text);
    void LineBreak();
    void Tabs(std::size_t count);
    void WriteEscaped(const UStringRef<UTF8>& text, bool attribute);

    LineReceiver& m_receiver;
    XMLFormatStyle m_style;
    std::vector<CopiedUString<UTF8>> m_open;
    LastWritten m_lastWritten = Nothing;
};
