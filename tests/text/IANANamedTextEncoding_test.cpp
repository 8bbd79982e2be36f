#include <gtest/gtest.h>

#include <string>

#include "core/ConstDataCapacityExceeded.h"
#include "text/IANANamedTextEncoding.h"

namespace {

IANANamedTextEncoding Name(const std::string& name) { return IANANamedTextEncoding(ConstData(name.data(), name.size())); }

std::string Text(const IANANamedTextEncoding& encoding) {
    const ConstData name = encoding.Name();
    return std::string(reinterpret_cast<const char*>(name.m_begin), name.Length());
}

}  // namespace

TEST(IANANamedTextEncodingTest, NamesCompareByCaseAndAlias) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"UTF-8", "utf-8", true},
        {"Latin1", "ISO-8859-1", true},
        {"ANSI_X3.4-1968", "us-ascii", true},
        {"cp819", "L1", true},
        {"ASCII", "iso646-US", true},
        {"iso_8859-1:1987", "IBM819", true},
        {"", "", true},
        {"UTF-8", "UTF8", false},
        {"UTF-16", "UTF-16LE", false},
        {"latin1", "us-ascii", false},
        {"", "us", false},
        {"latin", "latin1", false},
        // Equal but for ASCII case, with or without an alias on either side.
        {"LATIN1", "latin1", true},
        {"Us", "US-ASCII", true},
        {"US-ascii", "us", true},
        // Only ASCII letters fold: bytes beyond ASCII that differ only as their letters' cases do differ.
        {"\xC3\x89", "\xC3\xA9", false},
        {"x\xC3\x89", "X\xC3\x89", true},
        // A name a byte short of, or past, another that is equal ignoring case.
        {"utf-", "UTF-8", false},
        {"us-asci", "us-ascii", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name(c.a) == Name(c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(Name(c.b) == Name(c.a), c.equal) << c.b << " vs " << c.a;
        EXPECT_EQ(Name(c.a) != Name(c.b), !c.equal) << c.a << " vs " << c.b;
    }
}

TEST(IANANamedTextEncodingTest, NormalisationLowersAndMapsAliases) {
    EXPECT_EQ(Text(NormalizeIANAEncoding(Name("CP819"))), "iso-8859-1");
    EXPECT_EQ(Text(NormalizeIANAEncoding(Name("Us"))), "us-ascii");
    EXPECT_EQ(Text(NormalizeIANAEncoding(Name("UTF-16LE"))), "utf-16le");
    EXPECT_EQ(Text(NormalizeIANAEncoding(Name("\xC3\x89-X"))), "\xC3\x89-x");  // only ASCII letters fold
    EXPECT_EQ(Text(NormalizeIANAEncoding(Name(""))), "");
    const std::string longest(48, 'A');
    EXPECT_EQ(Text(NormalizeIANAEncoding(Name(longest))), std::string(48, 'a'));
}

TEST(IANANamedTextEncodingTest, OverLongNamesThrow) {
    EXPECT_NO_THROW(Name(std::string(48, 'x')));
    EXPECT_THROW(Name(std::string(49, 'x')), ConstDataCapacityExceeded);
}

TEST(IANANamedTextEncodingTest, FixedEncodingsNameTheMachineByteOrder) {
    const uint16_t probe = 1;
    const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    EXPECT_EQ(Text(IANAEncodingName(UTF8())), "UTF-8");
    EXPECT_EQ(Text(IANAEncodingName(UTF16())), little ? "UTF-16LE" : "UTF-16BE");
    EXPECT_EQ(Text(IANAEncodingName(UTF32())), little ? "UTF-32LE" : "UTF-32BE");
}
