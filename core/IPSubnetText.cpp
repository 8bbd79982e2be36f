#include "core/IPSubnetText.h"

#include "core/AsciiNumerals.h"
#include "core/ConstDataRope.h"

USAsciiStringOfCapacity<68> IPSubnetToText(const IPSubnetUnified& subnet, bool asIPv6,
                                           enumIPAddressToTextFormat format, unsigned char separator,
                                           bool withZone, unsigned char zoneSeparator) {
    const USAsciiStringOfCapacity<60> address =
        IPAddressToText(subnet.Address(), asIPv6, format, separator, withZone, zoneSeparator);
    const USAsciiStringOfCapacity<10> prefix = MakeAsciiDecimalNumeral(subnet.PrefixLength(), 1);
    return USAsciiStringOfCapacity<68>(ConstDataRope<1>(address) + ConstData("/") + prefix);
}

USAsciiStringOfCapacity<17> MACAddressToText(MACAddress address) {
    unsigned char text[17];
    for (unsigned i = 0; i < 6; ++i) {
        const unsigned byte = static_cast<unsigned>(address.Value() >> (8 * (5 - i))) & 0xFFu;
        const USAsciiStringOfCapacity<8> digits = MakeAsciiHexNumeral(byte, 2);
        text[3 * i] = digits.Start()[0];
        text[3 * i + 1] = digits.Start()[1];
        if (i < 5) text[3 * i + 2] = '-';
    }
    return USAsciiStringOfCapacity<17>(ConstData(text, 17u));
}

namespace {

uint64_t AddField(uint64_t value, ConstData field) {
    const uint32_t byte = ReadAsciiHexNumeral(field);
    if (byte >= 256) throw NotAMACAddress();
    return (value << 8) + byte;
}

}  // namespace

MACAddress TextToMACAddress(ConstData text) {
    if (text.Length() > 17) throw NotAMACAddress();
    uint64_t value = 0;
    const unsigned char* at = text.begin();
    const unsigned char* const end = text.end();
    for (int i = 0; i < 5; ++i) {
        const unsigned hyphen = ConstData(at, end).PositionOf(static_cast<unsigned char>('-'));
        if (hyphen == ConstData::notFound) throw NotAMACAddress();
        value = AddField(value, ConstData(at, at + hyphen));
        at += hyphen + 1;
    }
    return MACAddress(AddField(value, ConstData(at, end)));
}

MACAddress UTextToMACAddress(const UStringRef<UTF8>& text) {
    return TextToMACAddress(ConstData(text.begin(), text.SizeInBytes()));
}
