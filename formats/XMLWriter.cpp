#include "formats/XMLWriter.h"

#include <cstring>
#include <string>

#include "formats/XMLElement.h"
#include "text/MakeUString.h"

namespace {

UStringRef<UTF8> Utf8View(const char* text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text);
    return UStringRef<UTF8>(begin, begin + (text ? std::strlen(text) : 0));
}

bool IsForbiddenControl(uint8_t b) { return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F; }

void RefuseControlBytes(const UStringRef<UTF8>& text)
{
    for (unsigned i = 0; i < text.SizeInUnits(); ++i) {
        if (IsForbiddenControl(text.begin()[i])) {
            static const char hex[] = "0123456789abcdef";
            const uint8_t b = text.begin()[i];
            const std::string message =
                std::string("Unable to write XML text holding the byte 0x") + hex[b >> 4] + hex[b & 15];
            const auto* begin = reinterpret_cast<const uint8_t*>(message.data());
            throw InvalidXMLText(UStringRef<UTF8>(begin, begin + message.size()));
        }
    }
}

}  // namespace

XMLWriter::XMLWriter(UTextReceiver<UTF8>& receiver, XMLFormatStyle style) : m_receiver(receiver), m_style(style) {}

void XMLWriter::Write(const UStringRef<UTF8>& text)
{
    const unsigned n = text.SizeInUnits();
    if (n != 0) m_receiver.Receive(ConstArrayOf<uint8_t>(text.begin(), n));
}

void XMLWriter::CloseStartTag()
{
    if (m_state == StartTagOpen) {
        Write(U8(">"));
        m_state = StartTagClosed;
    }
}

void XMLWriter::LineFeedAndTabs(std::size_t tabs)
{
    Write(U8("\n"));
    for (std::size_t i = 0; i < tabs; ++i) Write(U8("\t"));
}

void XMLWriter::WriteEscaped(const UStringRef<UTF8>& text, bool attribute)
{
    const uint8_t* run = text.begin();
    const uint8_t* const end = text.begin() + text.SizeInUnits();
    for (const uint8_t* p = run; p != end; ++p) {
        UStringRef<UTF8> escape;
        switch (*p) {
        case '<': escape = U8("&lt;"); break;
        case '&': escape = U8("&amp;"); break;
        case '>': escape = U8("&gt;"); break;
        case '"':
            if (attribute) escape = U8("&quot;");
            break;
        case '\r':
            if (m_escapeLineBreaks) escape = U8("&#xd;");
            break;
        case '\n':
            if (m_escapeLineBreaks) escape = U8("&#xa;");
            break;
        default:
            break;
        }
        if (escape.IsEmpty()) continue;
        Write(UStringRef<UTF8>(run, p));
        Write(escape);
        run = p + 1;
    }
    Write(UStringRef<UTF8>(run, end));
}

XMLWriter& XMLWriter::BeginDocument(EncodingDeclaration declaration)
{
    m_receiver.Start(UTF8());
    Write(U8("<?xml version=\"1.0\""));
    Write(declaration == DeclareEncoding ? U8(" encoding=\"UTF-8\"?>") : U8("?>"));
    return *this;
}

XMLWriter& XMLWriter::BeginElement(const UStringRef<UTF8>& name)
{
    CloseStartTag();
    if (m_style == Indented) LineFeedAndTabs(m_open.size());
    else if (m_style == LineBreaks) LineFeedAndTabs(0);
    Write(U8("<"));
    Write(name);
    m_open.emplace_back(MakeUString(name));
    m_state = StartTagOpen;
    return *this;
}

XMLWriter& XMLWriter::BeginElement(const char* name) { return BeginElement(Utf8View(name)); }

XMLWriter& XMLWriter::AddAttribute(const UStringRef<UTF8>& name, const UStringRef<UTF8>& value)
{
    Write(U8(" "));
    Write(name);
    Write(U8("=\""));
    WriteEscaped(value, true);
    Write(U8("\""));
    return *this;
}

XMLWriter& XMLWriter::AddAttribute(const char* name, const UStringRef<UTF8>& value)
{
    return AddAttribute(Utf8View(name), value);
}

XMLWriter& XMLWriter::WriteString(const UStringRef<UTF8>& text)
{
    RefuseControlBytes(text);
    BeginWritingTagContent();
    WriteEscaped(text, false);
    return AfterWritingTagContent();
}

XMLWriter& XMLWriter::WriteCData(const UStringRef<UTF8>& text)
{
    RefuseControlBytes(text);
    BeginWritingTagContent();
    Write(U8("<![CDATA["));
    Write(text);
    Write(U8("]]>"));
    return AfterWritingTagContent();
}

XMLWriter& XMLWriter::BeginWritingTagContent()
{
    CloseStartTag();
    if ((m_style == Indented || m_style == LineBreaks) && m_state == EndTag) Write(U8("\n"));
    return *this;
}

XMLWriter& XMLWriter::AfterWritingTagContent()
{
    m_state = Content;
    return *this;
}

XMLWriter& XMLWriter::EndElement()
{
    CloseStartTag();
    if (!m_open.empty()) {
        if (m_state == EndTag) {
            if (m_style == Indented) LineFeedAndTabs(m_open.size() - 1);
            else if (m_style == LineBreaks) LineFeedAndTabs(0);
        }
        Write(U8("</"));
        Write(m_open.back().Ref());
        Write(U8(">"));
        m_open.pop_back();
    }
    m_state = EndTag;
    return *this;
}

XMLWriter& XMLWriter::EndDocument(EndDocumentStyle style)
{
    while (!m_open.empty()) EndElement();
    if (style == FinalLineFeed) Write(U8("\n"));
    m_receiver.ReceiveEnd();
    return *this;
}

XMLWriter& XMLWriter::WriteXMLElement(const XMLElement& element)
{
    BeginElement(element.Name());
    for (const auto& attribute : element.Attributes()) AddAttribute(attribute.first.Ref(), attribute.second.Ref());
    WriteString(element.GetValue());
    for (const XMLElement& child : element.Children()) WriteXMLElement(child);
    return EndElement();
}
