#include "formats/XMLWriterPL.h"

#include "text/AutoUString.h"

namespace {

ConstData Bytes(const UStringRef<UTF8>& text)
{
    return ConstData(text.begin(), text.begin() + text.SizeInUnits());
}

bool IsNameLetter(uint8_t b)
{
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= 0xC0 && b <= 0xD6) || (b >= 0xD8 && b <= 0xF6) ||
           b >= 0xF8;
}

AutoUString<UTF8> Concatenate(std::initializer_list<UStringRef<UTF8>> parts)
{
    AutoUString<UTF8> text;
    for (const UStringRef<UTF8>& part : parts) text += part;
    return text;
}

}  // namespace

XMLWriterPL::XMLWriterPL(LineReceiver& receiver, XMLFormatStyle style) : m_receiver(receiver), m_style(style) {}

const XMLWriterPLAttributeList XMLWriterPL::m_emptyAttributeList;

bool XMLWriterPL::IsValidName(const UStringRef<UTF8>& name)
{
    const unsigned n = name.SizeInUnits();
    if (n == 0) return false;
    const uint8_t first = name.begin()[0];
    if (!IsNameLetter(first) && first != '_' && first != ':') return false;
    for (unsigned i = 1; i < n; ++i) {
        const uint8_t b = name.begin()[i];
        if (!IsNameLetter(b) && !(b >= '0' && b <= '9') && b != '.' && b != '-' && b != '_' && b != ':' && b != 0xB7)
            return false;
    }
    return true;
}

void XMLWriterPL::Write(const UStringRef<UTF8>& text)
{
    if (!text.IsEmpty()) m_receiver.Receive(Bytes(text));
}

void XMLWriterPL::LineBreak() { m_receiver.ReceiveLineBreak(Range<uint64_t>{0, 0}); }

void XMLWriterPL::Tabs(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) Write(U8("\t"));
}

void XMLWriterPL::WriteEscaped(const UStringRef<UTF8>& text, bool attribute)
{
    static const char hex[] = "0123456789abcdef";
    const uint8_t* run = text.begin();
    const uint8_t* const end = text.begin() + text.SizeInUnits();
    for (const uint8_t* p = run; p != end; ++p) {
        UStringRef<UTF8> escape;
        uint8_t reference[6] = {'&', '#', 'x', 0, 0, ';'};
        switch (*p) {
        case '&': escape = U8("&amp;"); break;
        case '<': escape = U8("&lt;"); break;
        case '>': escape = U8("&gt;"); break;
        case '"':
            if (attribute) escape = U8("&quot;");
            break;
        default:
            if (*p >= 0x80 && !attribute) {
                reference[3] = static_cast<uint8_t>(hex[*p >> 4]);
                reference[4] = static_cast<uint8_t>(hex[*p & 0x0F]);
                escape = UStringRef<UTF8>(reference, reference + 6);
            }
            break;
        }
        if (escape.IsEmpty()) continue;
        Write(UStringRef<UTF8>(run, p));
        Write(escape);
        run = p + 1;
    }
    Write(UStringRef<UTF8>(run, end));
}

void XMLWriterPL::BeginDocument(const UStringRef<UTF8>& rootName, const XMLWriterPLAttributeList& attributes,
                                const NullOr<CopiedUString<UTF8>>& encoding)
{
    m_receiver.Start(0);
    Write(U8("<?xml version=\"1.0\""));
    if (!encoding.IsNull()) {
        Write(U8(" encoding=\""));
        Write(encoding.Value().Ref());
        Write(U8("\""));
    }
    Write(U8("?>"));
    BeginElement(rootName, attributes);
}

void XMLWriterPL::BeginDocument(const UStringRef<UTF8>& rootName, const UStringRef<UTF8>& encoding)
{
    NullOr<CopiedUString<UTF8>> declared;
    if (!encoding.IsEmpty()) declared = CopiedUString<UTF8>(encoding);
    BeginDocument(rootName, EmptyAttributeList(), declared);
}

void XMLWriterPL::EndDocument()
{
    while (!m_open.empty()) EndElement();
    m_receiver.ReceiveEnd(0);
}

void XMLWriterPL::BeginElement(const UStringRef<UTF8>& name, const XMLWriterPLAttributeList& attributes)
{
    if (!IsValidName(name)) {
        const AutoUString<UTF8> message =
            Concatenate({U8("Unable to write XML element with invalid element name '"), name, U8("'")});
        throw InvalidXMLElementName(message.Ref());
    }
    for (attributes.ResetEnum(); attributes.IsNext();) {
        const XMLWriterPLAttribute& attribute = attributes.GetNext();
        if (!IsValidName(attribute.Name().Ref())) {
            const AutoUString<UTF8> message =
                Concatenate({U8("Unable to write XML element '"), name, U8("' with invalid attribute name '"),
                             attribute.Name().Ref(), U8("'")});
            throw InvalidXMLAttributeName(message.Ref());
        }
    }
    if (m_style == Indented) {
        LineBreak();
        Tabs(m_open.size());
    } else if (m_style == LineBreaks) {
        LineBreak();
    }
    Write(U8("<"));
    Write(name);
    for (attributes.ResetEnum(); attributes.IsNext();) {
        const XMLWriterPLAttribute& attribute = attributes.GetNext();
        Write(U8(" "));
        Write(attribute.Name().Ref());
        Write(U8("=\""));
        WriteEscaped(attribute.Value().Ref(), true);
        Write(U8("\""));
    }
    Write(U8(">"));
    m_open.emplace_back(name);
    m_lastWritten = StartTag;
}

void XMLWriterPL::EndElement()
{
    if (m_open.empty()) return;
    if (m_lastWritten == EndTag) {
        if (m_style == Indented) {
            LineBreak();
            Tabs(m_open.size() - 1);
        } else if (m_style == LineBreaks) {
            LineBreak();
        }
    }
    Write(U8("</"));
    Write(m_open.back().Ref());
    Write(U8(">"));
    m_open.pop_back();
    m_lastWritten = EndTag;
}

void XMLWriterPL::WriteString(const UStringRef<UTF8>& text)
{
    if ((m_style == Indented || m_style == LineBreaks) && m_lastWritten == EndTag) LineBreak();
    WriteEscaped(text, false);
    m_lastWritten = Content;
}

void XMLWriterPL::WriteComment(const UStringRef<UTF8>& text)
{
    if (m_style == Indented || m_style == LineBreaks) LineBreak();
    Write(U8("<!-- "));
    bool multiLine = false;
    for (unsigned i = 1; i < text.SizeInUnits(); ++i)
        if (text.begin()[i] == '\n') multiLine = true;
    if (multiLine) LineBreak();
    Write(text);
    if (multiLine) LineBreak();
    Write(U8(" -->"));
    m_lastWritten = Content;
}
