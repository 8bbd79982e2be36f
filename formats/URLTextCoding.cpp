#include "formats/URLTextCoding.h"

#include "core/StartReceiveAndEnd.h"
#include "formats/URLDecoder.h"
#include "formats/URLEncoder.h"
#include "text/MakeUString.h"

namespace {

AutoUString<UTF8> ToText(const std::string& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    return MakeUString(UStringRef<UTF8>(b, b + bytes.size()));
}

}  // namespace

AutoUString<UTF8> URLEncodeText(const UStringRef<UTF8>& text, const ByteSet& set)
{
    URLEncoder encoder(set);
    return ToText(ApplyFilter(URLBytes(text), encoder));
}

AutoUString<UTF8> URLDecodeText(const UStringRef<UTF8>& text)
{
    URLDecoder decoder;
    return ToText(ApplyFilter(URLBytes(text), decoder));
}

bool IsUSAsciiData(ConstData data)
{
    for (unsigned char b : data)
        if (b >= 0x80)
            return false;
    return true;
}
