#include "formats/SimpleXMLParserPL.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace {

UStringRef<UTF8> OneByte(const uint8_t& byte) { return UStringRef<UTF8>(&byte, &byte + 1); }

void Clear(AutoUString<UTF8>& text)
{
    if (text.SizeInUnits() != 0) text.erase(0, AutoUString<UTF8>::npos);
}

}  // namespace

SimpleXMLParserPL::SimpleXMLParserPL() : m_handler(this) {}

SimpleXMLParserPL::SimpleXMLParserPL(XMLHandler& handler) : m_handler(&handler) {}

void SimpleXMLParserPL::StartElement(const UStringRef<UTF8>&, const XMLAttributePointers&) {}
void SimpleXMLParserPL::EndElement(const UStringRef<UTF8>&) {}
void SimpleXMLParserPL::Characters(const UStringRef<UTF8>&) {}

void SimpleXMLParserPL::Parse(const UStringRef<UTF8>& text)
{
    const unsigned n = text.SizeInUnits();
    for (unsigned i = 0; i < n; ++i) Handle(text.begin()[i]);
}

void SimpleXMLParserPL::Handle(uint8_t byte)
{
    m_current = byte;
    switch (m_state) {
    case Text:
        if (byte == '<') TransitionState(TagName);
        else if (byte == '&') TransitionState(TextEntity);
        else m_text += OneByte(m_current);
        break;
    case TextEntity:
        if (byte == ';') TransitionState(Text);
        else m_entity += OneByte(m_current);
        break;
    case TagName:
        HandleTagName(byte);
        break;
    case EndTagName:
        if (byte == '>') TransitionState(Text);
        else m_tagName += OneByte(m_current);
        break;
    case InsideTag:
        if (byte == '>') TransitionState(Text);
        else if (byte == '/') m_emptyElement = true;
        else if (byte != ' ' && byte != '?') {
            m_emptyElement = false;
            TransitionState(AttributeName);
        }
        break;
    case AttributeName:
        if (byte == '=') TransitionState(AttributeEquals);
        else m_currentName += OneByte(m_current);
        break;
    case AttributeEquals:
        if (byte == '"' || byte == '\'') {
            m_quote = byte;
            TransitionState(AttributeValue);
        }
        break;
    case AttributeValue:
        if (byte == m_quote) TransitionState(InsideTag);
        else if (byte == '&') TransitionState(AttributeEntity);
        else m_currentValue += OneByte(m_current);
        break;
    case AttributeEntity:
        if (byte == ';') TransitionState(AttributeValue);
        else m_entity += OneByte(m_current);
        break;
    case Comment:
        if (byte == '-') ++m_dashCount;
        else if (byte == '>' && m_dashCount >= 2) TransitionState(Text);
        else m_dashCount = 0;
        break;
    case CData:
        HandleCData(byte);
        break;
    }
}

void SimpleXMLParserPL::HandleTagName(uint8_t byte)
{
    // Only "<!--" opens a comment; a "-" anywhere else belongs to the name.
    const bool bang = m_tagName.SizeInUnits() == 1 && m_tagName.begin()[0] == '!';
    if (byte == '-' && bang) {
        if (++m_dashCount == 2) TransitionState(Comment);
        return;
    }
    if (m_dashCount != 0) {  // "<!-" followed by something else: the dash was part of the name
        static const uint8_t dash = '-';
        m_tagName += OneByte(dash);
        m_dashCount = 0;
    }
    if (byte == ' ') {
        if (m_tagName.SizeInUnits() != 0) TransitionState(InsideTag);
    } else if (byte == '/') {
        if (m_tagName.SizeInUnits() == 0) {
            TransitionState(EndTagName);
        } else {
            TransitionState(InsideTag);
            m_emptyElement = true;
        }
    } else if (byte == '>') {
        TransitionState(Text);
    } else {
        m_tagName += OneByte(m_current);
        if (m_tagName.Ref() == U8("![CDATA[")) {
            Clear(m_tagName);
            m_previous = m_beforePrevious = 0;
            m_heldCDataBytes = 0;
            TransitionState(CData);
        }
    }
}

void SimpleXMLParserPL::HandleCData(uint8_t byte)
{
    // Every byte is held back by two, so the closing "]]" never reaches the text.
    if (byte == '>' && m_heldCDataBytes == 2 && m_previous == ']' && m_beforePrevious == ']') {
        TransitionState(Text);
        return;
    }
    if (m_heldCDataBytes == 2) m_text += OneByte(m_beforePrevious);
    else ++m_heldCDataBytes;
    m_beforePrevious = m_previous;
    m_previous = byte;
}

void SimpleXMLParserPL::TransitionState(State next)
{
    Exit(next);
    Enter(next);
    m_state = next;
}

void SimpleXMLParserPL::FlushText()
{
    const UStringRef<UTF8> text = m_text.Ref();
    if (text.IsEmpty()) return;
    // Emptied before the call: a handler that throws leaves no text to report twice.
    UTF8StringBuilder pending;
    std::swap(pending, m_text);
    m_handler->Characters(pending.Ref());
}

void SimpleXMLParserPL::ReportTag()
{
    m_attributePointers.clear();
    for (uint32_t i = 0; i < m_attributeCount; ++i) m_attributePointers.push_back(&m_attributeSlots[i]);
    const bool instruction = m_tagName.SizeInUnits() != 0 && m_tagName.begin()[0] == '?';
    if (instruction) {
        m_handler->DoProcessingInstructionElement(m_tagName.Ref(), m_attributePointers);
        return;
    }
    m_handler->StartElement(m_tagName.Ref(), m_attributePointers);
    if (m_emptyElement) m_handler->EndElement(m_tagName.Ref());
}

void SimpleXMLParserPL::Exit(State next)
{
    switch (m_state) {
    case Text:
    case CData:
        FlushText();
        break;
    case TextEntity:
        m_entity += U8(";");
        m_handler->Characters(DecodeEscapeString());
        break;
    case TagName:
    case InsideTag:
        if (next == Text) ReportTag();
        break;
    case EndTagName:
        if (next == Text) m_handler->EndElement(m_tagName.Ref());
        break;
    case AttributeValue:
        if (next != AttributeEntity) {
            XMLAttributePair& slot = m_attributeSlots[m_attributeCount];
            slot.first.RefToBody(m_currentName.Ref());
            slot.second.RefToBody(m_currentValue.Ref());
            ++m_attributeCount;
        }
        break;
    case AttributeEntity:
        m_entity += U8(";");
        m_currentValue += DecodeEscapeString();
        break;
    default:
        break;
    }
}

void SimpleXMLParserPL::Enter(State next)
{
    switch (next) {
    case TextEntity:
    case AttributeEntity:
        m_entity = MakeUString(U8("&"));
        break;
    case TagName:
        m_dashCount = 0;
        Clear(m_tagName);
        m_attributeCount = 0;
        m_emptyElement = false;
        break;
    case InsideTag:
        if (m_attributeSlots.size() <= m_attributeCount) m_attributeSlots.emplace_back();
        Clear(m_currentName);
        Clear(m_currentValue);
        break;
    case AttributeName:
        m_currentName += OneByte(m_current);
        break;
    case Comment:
        m_dashCount = 0;
        break;
    default:
        break;
    }
}

UStringRef<UTF8> SimpleXMLParserPL::DecodeEscapeString()
{
    const UStringRef<UTF8> entity = m_entity.Ref();
    if (entity == U8("&lt;")) return U8("<");
    if (entity == U8("&gt;")) return U8(">");
    if (entity == U8("&amp;")) return U8("&");
    if (entity == U8("&quot;")) return U8("\"");
    const unsigned size = entity.SizeInUnits();
    if (size >= 3 && entity.begin()[1] == '#' && entity.begin()[2] == 'x') {
        const std::string digits(reinterpret_cast<const char*>(entity.begin()) + 3,
                                 reinterpret_cast<const char*>(entity.begin()) + size);
        const long value = std::strtol(digits.c_str(), nullptr, 16);
        if (value < 256) {
            const uint8_t byte = static_cast<uint8_t>(value & 0xFF);
            m_decoded = MakeUString(OneByte(byte));
            return m_decoded.Ref();
        }
    }
    return entity;
}
