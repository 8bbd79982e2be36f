/*
 * Sorts the atoms of a content type field by the special character before them. StartAtom picks
 * the buffer for the coming atom, and the next special character makes ProcessBuffer interpret it.
 * In "text/plain; charset=UTF-8", "text" gives the major type, "plain" the type, and "charset"
 * selects the buffer that receives "utf-8".
 */
#include "formats/ContentTypeReceiver.h"

#include "core/Ascii.h"
#include "formats/InvalidMIMEData.h"

const ByteSet& ContentTypeReceiver::ContentTypeSpecials()
{
    static const ByteSet set = [] {
        ByteSet s;
        s.Add('/');
        s.Add('=');
        return s;
    }();
    return set;
}

ContentTypeReceiver::ContentTypeReceiver() : StructuredFieldReceiver(ContentTypeSpecials()) {}

void ContentTypeReceiver::Reset(MIMEType type)
{
    m_type = type;
    m_major = type.Major();
    m_token.Clear();
    m_boundary.Clear();
    m_typeParameter.Clear();
    m_charset.Clear();
    m_protocol.Clear();
    m_micalg.clear();
    // The space marks the start of the field, before any special character.
    m_lastSpecial = ' ';
}

void ContentTypeReceiver::ProcessBuffer()
{
    switch (m_lastSpecial) {
    case ' ':
        m_major = MIMEMajorType::Lookup(m_token.Filled());
        break;
    case '/':
        m_type = MIMEType::Lookup(m_major, m_token.Filled());
        break;
    // The token is then a parameter name, which StartAttribute has used or will use, so there is
    // nothing to look up.
    case ';':
    case '=':
        break;
    default:
        throw InvalidMIMEData();
    }
}

void ContentTypeReceiver::ReceiveSpecialCharacter(unsigned char c)
{
    // Must run before m_lastSpecial changes, because the old character tells what the finished
    // token means.
    ProcessBuffer();
    m_lastSpecial = c;
}

DataReceiver& ContentTypeReceiver::StartAtom()
{
    switch (m_lastSpecial) {
    case ' ':
    case '/':
    case ';':
        // Lower case lets the parameter names match the constants in StartAttribute, however they
        // were written.
        return m_filler(m_token, Ascii::LowerCase());
    case '=':
        return StartAttribute(m_token.Filled());
    default:
        throw InvalidMIMEData();
    }
}

DataReceiver& ContentTypeReceiver::StartAttribute(ConstData name)
{
    if (name == ConstData("boundary"))
        return m_filler(m_boundary);
    if (name == ConstData("type"))
        return m_filler(m_typeParameter);
    if (name == ConstData("charset"))
        return m_filler(m_charset, Ascii::LowerCase());
    if (name == ConstData("micalg"))
        return m_micalgReader(m_micalg);
    if (name == ConstData("protocol"))
        return m_filler(m_protocol);
    // Values of other parameters are read and discarded.
    return DataReceiver::Ignore();
}

UStringRef<UTF8> ContentTypeReceiver::CharacterSet() const
{
    const ConstData charset = m_charset.Filled();
    // Used when the field named no charset or an empty one.
    if (charset.IsEmpty())
        return U8("iso-8859-1");
    return UStringRef<UTF8>(charset.begin(), charset.end());
}
