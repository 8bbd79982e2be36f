// Random and mutated texts through the readers of outside input: under ASan and UBSan none may read out of
// bounds or fail other than with its own exceptions, and what they accept must write back consistently.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/Base64Decoder.h"
#include "core/IPAddressText.h"
#include "core/IPSubnetText.h"
#include "core/ManyVersion.h"
#include "core/NotANumeral.h"
#include "core/NumeralTooLarge.h"
#include "core/WinVersion.h"

namespace {

std::string RandomText(std::mt19937& random, const std::string& alphabet, size_t maxLength) {
    std::string text(random() % (maxLength + 1), ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    return text;
}

}  // namespace

TEST(NetworkTextReadersFuzz, AddressesSubnetsAndMACs) {
    std::mt19937 random(4242);
    const std::string alphabet = std::string("0123456789abcdefABCDEFg:.%/-x ", 30) + std::string(1, '\0');
    for (int i = 0; i < 100000; ++i) {
        const std::string text = RandomText(random, alphabet, 24);
        const ConstData bytes(text.data(), text.size());
        const IPAddressUnified a = TryTextToIPAddress(bytes);
        if (a.isSet()) {
            // What was read writes a text that reads back as the same address.
            const auto written = IPAddressToText(a, false, IPAddressToTextCompressed, 0, true, 0);
            const IPAddressUnified back = TryTextToIPAddress(written);
            ASSERT_TRUE(back.isSet()) << text << " -> " << written.CString();
            ASSERT_EQ(back, a) << text;
        }
        try {
            const IPSubnetUnified s = TextToIPSubnet(bytes);
            ASSERT_TRUE(TextToIPSubnet(IPSubnetToText(s, false, IPAddressToTextCompressed, 0, true, 0)) == s);
        } catch (const NotAnIPSubnet&) {
        } catch (const NotAnIPAddress&) {
        } catch (const NotANumeral&) {
        } catch (const NumeralTooLarge&) {
        } catch (const SubnetPrefixLengthTooLarge&) {
        } catch (const NonCanonicalSubnetAddress&) {
        }
        try {
            const MACAddress m = TextToMACAddress(bytes);
            ASSERT_EQ(TextToMACAddress(MACAddressToText(m)), m);
        } catch (const NotAMACAddress&) {
        } catch (const NotANumeral&) {
        } catch (const NumeralTooLarge&) {
        }
    }
}

TEST(NetworkTextReadersFuzz, VersionsAndBase64) {
    std::mt19937 random(777);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string versionAlphabet = "0123456789.,, \t9999999999x-";
    for (int i = 0; i < 100000; ++i) {
        const std::string text = RandomText(random, i % 2 ? all : versionAlphabet, 40);
        const ConstData bytes(text.data(), text.size());
        const ManyVersion v = TextToManyVersion(bytes);
        ASSERT_TRUE(TextToManyVersion(ManyVersionToText(v)) == v) << text;
        bool valid = false;
        const WinVersion w = ValidWinVersionFromString(bytes, valid);
        if (valid) {
            ASSERT_LE(w.Count(), 4u);
            bool again = false;
            const WinVersion back = ValidWinVersionFromString(ConstData(w.AsString().data(), w.AsString().size()), again);
            ASSERT_TRUE(again || w.Count() == 0) << text;
            if (w.Count()) {
                ASSERT_EQ(back.AsString(), w.AsString());
            }
        }
        const std::vector<unsigned char> decoded = Base64Decode(bytes);
        ASSERT_LE(decoded.size(), text.size() * 3 / 4 + 1);
    }
}
