#include "formats/URL.h"

#include "formats/URLInfo.h"
#include "formats/URLTextCoding.h"
#include "text/PercentCoding.h"

URL::URL(ConstData bytes)
{
    *this = bytes;
}

URL& URL::operator=(const UStringRef<UTF8>& text)
{
    m_text = text;
    return *this;
}

URL& URL::operator=(ConstData bytes)
{
    if (!IsUSAsciiData(bytes))
        throw URLNonAscii();
    m_text = UStringRef<UTF8>(bytes.begin(), bytes.end());
    return *this;
}

bool URL::EndsWith(const UStringRef<UTF8>& name) const
{
    const UStringRef<UTF8> text = m_text.Ref();
    const unsigned char* last = text.begin() + text.SizeInUnits();
    const unsigned char* p = last;
    while (p > text.begin() && p[-1] != '/')
        --p;
    return PercentDecodeUTF8(URLText(p, last)).Ref() == name;
}

bool operator==(const URL& a, const URL& b)
{
    if (a.UTextWithFragment() == b.UTextWithFragment())
        return true;
    return URLInfo(a) == URLInfo(b);
}

bool operator<(const URL& a, const URL& b)
{
    if (a.UTextWithFragment() == b.UTextWithFragment())
        return false;
    return CompareURLInfos(URLInfo(a), URLInfo(b)) < 0;
}
