#include "CryptoTestSupport.h"
#include "X509TestPKI.h"

#include "crypto/ASN1Values.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/X509Name.h"
#include "text/time/DateRecord.h"
#include "text/time/Month.h"
#include "text/time/TimeOfDay.h"
#include "text/time/TimeZone.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class ASN1ValuesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartOpenSSLForTests(); }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }
};

TimeObject UTC(unsigned year, int month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    return TimeObject(DateRecord(static_cast<unsigned char>(day), Month(month), year),
                      TimeOfDay(static_cast<unsigned char>(hour), static_cast<unsigned char>(minute),
                                static_cast<unsigned char>(second)),
                      TimeZone::GMT());
}

struct TimeCase {
    const char* text;
    bool valid;
    unsigned year, month, day, hour, minute, second;
};

TEST_F(ASN1ValuesTest, ReadASN1_TIMEReadsOnlyTheTwoZuluFormsWithTheCenturyRule)
{
    const TimeCase cases[] = {
        {"491231235959Z", true, 2049, 12, 31, 23, 59, 59},
        {"500101000000Z", true, 1950, 1, 1, 0, 0, 0},
        {"20380119031408Z", true, 2038, 1, 19, 3, 14, 8},
        {"000229120000Z", true, 2000, 2, 29, 12, 0, 0},
        {"20240229000000Z", true, 2024, 2, 29, 0, 0, 0},
        {"19991231235959Z", true, 1999, 12, 31, 23, 59, 59},
        {"010229120000Z", false, 0, 0, 0, 0, 0, 0},       // 29 February of a common year
        {"21000229000000Z", false, 0, 0, 0, 0, 0, 0},     // 2100 is not a leap year
        {"20380119031408.5Z", false, 0, 0, 0, 0, 0, 0},   // fraction
        {"3801190314Z", false, 0, 0, 0, 0, 0, 0},         // no seconds
        {"380119031408+0000", false, 0, 0, 0, 0, 0, 0},   // offset
        {"3801190314+0100", false, 0, 0, 0, 0, 0, 0},
        {"381319031408Z", false, 0, 0, 0, 0, 0, 0},       // month 13
        {"380230120000Z", false, 0, 0, 0, 0, 0, 0},       // 30 February
        {"380119240000Z", false, 0, 0, 0, 0, 0, 0},       // hour 24
        {"380119235960Z", false, 0, 0, 0, 0, 0, 0},       // second 60
        {"380100120000Z", false, 0, 0, 0, 0, 0, 0},       // day 0
        {"38011912000aZ", false, 0, 0, 0, 0, 0, 0},       // not a digit
        {"3801191200000", false, 0, 0, 0, 0, 0, 0},       // no Z
        {"", false, 0, 0, 0, 0, 0, 0},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        AutoASN1UTCTime time = MakeASN1TimeText(c.text);
        if (!c.valid) {
            EXPECT_THROW(ReadASN1_TIME(time), InvalidASN1_TIME);
            continue;
        }
        const TimeObject read = ReadASN1_TIME(time);
        EXPECT_TRUE(read == UTC(c.year, static_cast<int>(c.month), c.day, c.hour, c.minute, c.second));
        EXPECT_TRUE(read.zone == TimeZone::GMT());
    }
    EXPECT_THROW(ReadASN1_TIME(nullptr), InvalidASN1_TIME);
}

TEST_F(ASN1ValuesTest, NewASN1UTCTimeOfAZonedTimeWritesItsUTCTime)
{
    const TimeObject plusOne(DateRecord(1, Month(1), 2000), TimeOfDay(0, 0, 0), TimeZone(3600));
    AutoASN1UTCTime time = NewASN1UTCTime(plusOne);
    EXPECT_EQ(MakeString(AsConstData(time)), "991231230000Z");
    EXPECT_TRUE(ReadASN1_TIME(time) == UTC(1999, 12, 31, 23, 0, 0));

    // Past 2049 the library writes a GeneralizedTime, which reads back the same.
    AutoASN1UTCTime late = NewASN1UTCTime(UTC(2051, 6, 1, 12, 0, 0));
    EXPECT_EQ(MakeString(AsConstData(late)), "20510601120000Z");
    EXPECT_TRUE(ReadASN1_TIME(late) == UTC(2051, 6, 1, 12, 0, 0));
}

TEST_F(ASN1ValuesTest, NewASN1UTCTimeFromNowIsOffsetByTheSeconds)
{
    AutoASN1UTCTime now = NewASN1UTCTimeNow();
    AutoASN1UTCTime dayLater = NewASN1UTCTime(86400L);
    const long long difference = ReadASN1_TIME(dayLater) - ReadASN1_TIME(now);
    EXPECT_GE(difference, 86400);
    EXPECT_LE(difference, 86402);
}

TEST_F(ASN1ValuesTest, IntegersOctetStringsAndBitStrings)
{
    EXPECT_EQ(AsLong(NewASN1Integer(-5)), -5);
    EXPECT_EQ(AsLong(NewASN1Integer(123456789L)), 123456789L);
    EXPECT_EQ(AsLong(nullptr), 0);
    // Nine bytes do not fit a long.
    const unsigned char nineBytes[] = {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    const unsigned char* cursor = nineBytes;
    AutoASN1Integer big(KIV_CRYPTO(d2i_ASN1_INTEGER)(nullptr, &cursor, sizeof(nineBytes)));
    ASSERT_TRUE(big);
    EXPECT_EQ(AsLong(big), -1);

    AutoASN1OctetString empty = NewASN1OctetString();
    EXPECT_TRUE(AsConstData(empty).IsEmpty());
    AutoASN1OctetString bytes = NewASN1OctetString(ConstData("abc"));
    AutoASN1OctetString copy = DuplicateASN1OctetString(bytes);
    EXPECT_EQ(MakeString(AsConstData(copy)), "abc");
    EXPECT_THROW(DuplicateASN1OctetString(nullptr), DuplicateASN1OctetStringFailed);

    AutoASN1BitString bits = NewASN1BitString();
    for (unsigned long bit = 0; bit < 40; ++bit)
        EXPECT_FALSE(GetBit(bits, bit));
    SetBit(bits, 9, true);
    EXPECT_TRUE(GetBit(bits, 9));
    EXPECT_FALSE(GetBit(bits, 8));
    EXPECT_EQ(AsConstData(bits).Length(), 2u);
    SetBit(bits, 9, false);
    EXPECT_FALSE(GetBit(bits, 9));
}

TEST_F(ASN1ValuesTest, NamesAreBuiltEntryByEntryAndReadRaw)
{
    AutoX509_NAME name = CreateX509_NAME();
    AddEntry(name, NID_commonName, "first", 0);
    AddEntry(name, NID_organizationName, "Org", 0);
    AddEntry(name, NID_commonName, "second", 0);
    EXPECT_EQ(MakeString(FirstNameEntry(name, NID_commonName)), "first");
    EXPECT_EQ(MakeString(FirstNameEntry(name, NID_organizationName)), "Org");
    EXPECT_TRUE(FirstNameEntry(name, NID_countryName).IsEmpty());
    EXPECT_TRUE(FirstNameEntry(static_cast<X509_NAME*>(nullptr), NID_commonName).IsEmpty());

    char text[256];
    KIV_CRYPTO(X509_NAME_oneline)(name, text, sizeof(text));
    EXPECT_STREQ(text, "/CN=first/O=Org/CN=second");

    // Equal names compare equal; an entry more or a different value does not.
    AutoX509_NAME same = CreateX509_NAME();
    AddEntry(same, NID_commonName, "first", 0);
    AddEntry(same, NID_organizationName, "Org", 0);
    AddEntry(same, NID_commonName, "second", 0);
    EXPECT_EQ(KIV_CRYPTO(X509_NAME_cmp)(name, same), 0);
    AddEntry(same, NID_countryName, "DE", 0);
    EXPECT_NE(KIV_CRYPTO(X509_NAME_cmp)(name, same), 0);

    // A country name of three letters does not fit its string type.
    EXPECT_THROW(AddEntry(name, NID_countryName, "DEU", 0), AddX509_NAME_Entry_Failed);
    EXPECT_THROW(AddEntry(name, 999999, "x", 0), AddX509_NAME_Entry_Failed);
}

TEST_F(ASN1ValuesTest, ASCIICommonNamesArePrintableStrings)
{
    EXPECT_TRUE(CanCreateASCIIOnlySubjectNames());
}

} // namespace
