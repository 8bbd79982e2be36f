/*
 * Assembles cookies from the atoms and special characters of a header field. The last ";" or "="
 * seen decides where the next atom goes: into the name, the value, an attribute or m_pending. One
 * of the two reader methods must be called first, since it sets the mode and the target; Start
 * then clears the working state. In list mode finished cookies are appended along the way, whereas
 * a Set-Cookie field is stored in its target only at ReceiveEnd.
 */
#include "diagnostics/HTTPCookieReceiver.h"

#include "core/AsciiNumerals.h"
#include "http/server/HTTPText.h"
#include "text/time/TextToTime.h"

namespace {

bool NameIs(const std::string& name, const char* expected)
{
    return HTTPText::EqualIgnoringCase(name, expected);
}

}  // namespace

const ByteSet& HTTPCookieReceiver::CookieSpecials()
{
    static const ByteSet set = [] {
        ByteSet s;
        s.Add(';');
        s.Add('=');
        return s;
    }();
    return set;
}

HTTPCookieReceiver::HTTPCookieReceiver() : StructuredFieldReceiver(CookieSpecials()) {}

StructuredFieldReceiver& HTTPCookieReceiver::CookieReader(std::vector<HTTPCookie>& list)
{
    m_list = &list;
    m_cookie = nullptr;
    m_setCookieMode = false;
    return *this;
}

StructuredFieldReceiver& HTTPCookieReceiver::SetCookieReader(HTTPCookie& cookie)
{
    m_cookie = &cookie;
    m_list = nullptr;
    m_setCookieMode = true;
    return *this;
}

// Leaves the mode and the targets alone, because StartAtom also calls this between two cookies of
// one list.
void HTTPCookieReceiver::Reset()
{
    m_current = HTTPCookie();
    m_lastSpecial = ' ';
    m_pending.clear();
    m_lastUnrecognised.clear();
    m_expires.clear();
    m_maxAge.clear();
    m_inExpires = false;
}

void HTTPCookieReceiver::Start() { Reset(); }

// A name is known to stand alone only when the next ";" or the end arrives with no "=" in between.
// After an "=" m_lastSpecial differs, so "Path=secure" sets no flag.
void HTTPCookieReceiver::TakeBareAttribute()
{
    if (!m_setCookieMode || m_lastSpecial != ';' || m_pending.empty()) return;
    if (NameIs(m_pending, "secure"))
        m_current.secure = true;
    else if (NameIs(m_pending, "httponly"))
        m_current.httpOnly = true;
    m_pending.clear();
}

void HTTPCookieReceiver::ReceiveSpecialCharacter(unsigned char c)
{
    if (c == ';' || c == '=') {
        if (c == ';') {
            TakeBareAttribute();
            m_inExpires = false;
        }
        m_lastSpecial = c;
        return;
    }
    // The lexer cuts the date at these characters, so they are put back here; otherwise "07:28:00"
    // would lose its colons.
    if (m_inExpires && (c == ',' || c == ':')) m_expires.push_back(static_cast<char>(c));
}

DataReceiver& HTTPCookieReceiver::StartAtom()
{
    // For the list "a=1;b=2", "a" goes to the name and "1" to the value; the atom "b" after ";"
    // stores the first cookie and starts the second, which ReceiveEnd stores. A ";" at the very
    // end thus adds no extra cookie.
    switch (m_lastSpecial) {
    case ';':
        if (m_setCookieMode) return m_text(m_pending);
        m_list->push_back(m_current);
        Reset();
        return m_text(m_current.name);
    case '=':
        return StartAttribute(m_pending);
    default:
        return m_text(m_current.name);
    }
}

DataReceiver& HTTPCookieReceiver::StartAttribute(const std::string& name)
{
    // m_pending is empty until an attribute name has been read, so the first "=" of a Set-Cookie
    // field, and each "=" of a list, leads to the cookie's value.
    if (name.empty()) return m_text(m_current.value);
    if (NameIs(name, "path")) return m_text(m_current.path);
    if (NameIs(name, "max-age")) return m_text(m_maxAge);
    if (NameIs(name, "expires")) {
        // Only the first piece clears the text. Later pieces of the same date come through here
        // again and are appended, until a ";" ends the date.
        if (!m_inExpires) m_expires.clear();
        m_inExpires = true;
        return m_date;
    }
    if (NameIs(name, "domain")) return m_text(m_current.domain);
    if (NameIs(name, "secure")) m_current.secure = true;
    else if (NameIs(name, "httponly")) m_current.httpOnly = true;
    m_lastUnrecognised = name;
    return m_text(m_pending);
}

void HTTPCookieReceiver::DateCollector::Start()
{
    // Restores the blank between pieces, but none after a colon: "Wed" "," "21" becomes "Wed, 21",
    // and "07" ":" "28" becomes "07:28".
    if (!m_target.empty() && m_target.back() != ':') m_target.push_back(' ');
}

void HTTPCookieReceiver::ReceiveEnd()
{
    if (!m_setCookieMode) {
        m_list->push_back(m_current);
        return;
    }
    TakeBareAttribute();
    // A Max-Age that cannot be read as a number is treated like a missing one.
    m_current.maxAge = m_maxAge.empty()
                           ? HTTPCookie::cNotSet
                           : ReadAsciiDecimalNumeral64WithDefault(ConstData(m_maxAge.data(), m_maxAge.size()),
                                                                  HTTPCookie::cNotSet);
    if (!m_expires.empty()) {
        try {
            m_current.expires = TextToTime(HTTPText::Ref(m_expires), TimeZone());
        } catch (...) {
            // An unreadable date leaves the field as it was.
        }
    }
    *m_cookie = m_current;
}
