/*
 * Gives core's byte results the UTF-8 text type through TextOf, which relabels the bytes without
 * checking them.
 */
#include "text/FilterText.h"

#include <string>

#include "core/HexEncoder.h"
#include "core/StartReceiveAndEnd.h"
#include "text/MakeUString.h"

namespace {

AutoUString<UTF8> TextOf(const std::string& bytes) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    return MakeUString(UStringRef<UTF8>(b, b + bytes.size()));
}

}  // namespace

AutoUString<UTF8> ApplyFilter(const UStringRef<UTF8>& text, DataFilter& filter) {
    // The ConstData argument picks core's byte overload, so this does not call itself.
    return TextOf(ApplyFilter(ConstData(text.begin(), text.end()), filter));
}

AutoUString<UTF8> HexEncodeU(ConstData data) { return TextOf(HexEncode(data)); }
