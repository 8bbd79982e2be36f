/*
 * Builds a query by joining elements with "&". Plain text goes through Encode first, which escapes
 * separators inside names and values, and then through Add, which copies it as it is; End stores
 * the joined text in the owning URLBuilder.
 */
#include "formats/URLQueryBuilder.h"

#include <stdexcept>

#include "formats/URLBuilder.h"
#include "formats/URLEncoder.h"
#include "formats/URLTextCoding.h"
#include "text/PercentCoding.h"

const ByteSet& URLQueryBuilder::ElementSet()
{
    static const ByteSet set = [] {
        ByteSet s = URLEncoder::Query();
        // "+" is among them because Encode uses it for a space, so a literal one has to be
        // escaped.
        for (unsigned char c : {'&', '+', ';', '=', '?'})
            s.Remove(c);
        // Lets spaces through the encoder so that Encode can find them afterwards.
        s.Add(' ');
        return s;
    }();
    return set;
}

URLQueryBuilder::URLQueryBuilder() = default;

URLQueryBuilder::URLQueryBuilder(URLEncodedData query) : m_text(query.UText()) {}

URLQueryBuilder::URLQueryBuilder(URLBuilder& owner) : m_owner(&owner) {}

URLQueryBuilder::URLQueryBuilder(URLBuilder& owner, URLEncodedData query)
    : m_text(query.UText()), m_owner(&owner)
{
}

URLQueryBuilder& URLQueryBuilder::Reset()
{
    m_text = UStringRef<UTF8>();
    return *this;
}

URLEncodedString URLQueryBuilder::Encode(const UStringRef<UTF8>& text)
{
    AutoUString<UTF8> encoded = PercentEncodeUTF8(text, ElementSet());
    // Has to follow the encoding, which would escape a "+" put in earlier.
    for (unsigned char* p = encoded.begin(); p < encoded.end(); ++p)
        if (*p == ' ')
            *p = '+';
    return URLEncodedString(encoded.Ref());
}

void URLQueryBuilder::StartQueryElement()
{
    // Tests the text, not a count: after an empty first element the next one gets no "&".
    if (!m_text.Ref().IsEmpty())
        m_text += U8("&");
}

URLQueryBuilder& URLQueryBuilder::Add(URLEncodedData element)
{
    StartQueryElement();
    m_text += element.UText();
    return *this;
}

URLQueryBuilder& URLQueryBuilder::Add(URLEncodedData name, URLEncodedData value)
{
    StartQueryElement();
    m_text += name.UText();
    m_text += U8("=");
    m_text += value.UText();
    return *this;
}

URLBuilder& URLQueryBuilder::End()
{
    if (!m_owner)
        throw std::logic_error("URLQueryBuilder::End of a builder without an owner");
    m_owner->Query(Result());
    return *m_owner;
}
