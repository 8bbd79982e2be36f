/*
 * Turns an address into a string that owns its bytes, and compares byte strings without regard to
 * ASCII case or locale.
 */
#include "http/server/HTTPText.h"

#include "core/IPAddressText.h"

namespace HTTPText {

std::string AddressText(const IPAddressUnified& address)
{
    const auto text = IPAddressToText(address);
    return std::string(text.CString(), text.Length());
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Adding 32 folds only A to Z ('A' 65 becomes 'a' 97); bytes above 127 must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace HTTPText
