#include "crypto/ASN1Values.h"

#include "crypto/CryptoFunctions.h"
#include "text/time/DateRecord.h"
#include "text/time/Month.h"
#include "text/time/TimeOfDay.h"
#include "text/time/TimeZone.h"

void AutoASN1OctetString::DisposeASN1OctetString(ASN1_OCTET_STRING* s) noexcept
{
    if (s != nullptr)
        KIV_CRYPTO(ASN1_OCTET_STRING_free)(s);
}

void AutoASN1UTCTime::DisposeASN1UTCTime(ASN1_TIME* t) noexcept
{
    if (t != nullptr)
        KIV_CRYPTO(ASN1_UTCTIME_free)(t);
}

void AutoASN1BitString::DisposeASN1BitString(ASN1_BIT_STRING* s) noexcept
{
    if (s != nullptr)
        KIV_CRYPTO(ASN1_BIT_STRING_free)(s);
}

void AutoASN1Integer::DisposeASN1Integer(ASN1_INTEGER* i) noexcept
{
    if (i != nullptr)
        KIV_CRYPTO(ASN1_INTEGER_free)(i);
}

AutoASN1OctetString NewASN1OctetString()
{
    AutoASN1OctetString s(KIV_CRYPTO(ASN1_OCTET_STRING_new)());
    if (!s)
        throw NewASN1OctetStringFailed();
    return s;
}

AutoASN1OctetString NewASN1OctetString(ConstData bytes)
{
    AutoASN1OctetString s = NewASN1OctetString();
    SetOctetString(s, bytes);
    return s;
}

AutoASN1OctetString DuplicateASN1OctetString(ASN1_OCTET_STRING* s)
{
    AutoASN1OctetString copy(s != nullptr ? KIV_CRYPTO(ASN1_OCTET_STRING_dup)(s) : nullptr);
    if (!copy)
        throw DuplicateASN1OctetStringFailed();
    return copy;
}

ConstData AsConstData(const ASN1_STRING* s)
{
    if (s == nullptr)
        return ConstData();
    const int length = KIV_CRYPTO(ASN1_STRING_length)(s);
    const unsigned char* data = KIV_CRYPTO(ASN1_STRING_data)(const_cast<ASN1_STRING*>(s));
    if (data == nullptr || length <= 0)
        return ConstData();
    return ConstData(data, length);
}

void SetOctetString(ASN1_OCTET_STRING* s, ConstData bytes)
{
    if (KIV_CRYPTO(ASN1_OCTET_STRING_set)(s, bytes.Start(), static_cast<int>(bytes.Length())) == 0)
        throw ASN1OctetStringSetFailed();
}

AutoASN1UTCTime NewASN1UTCTime(long seconds)
{
    AutoASN1UTCTime t(KIV_CRYPTO(X509_gmtime_adj)(nullptr, seconds));
    if (!t)
        throw NewASN1UTCTimeFailed();
    return t;
}

AutoASN1UTCTime NewASN1UTCTime(const TimeObject& time)
{
    const TimeObject epoch(DateRecord(1, Month(1), 1970), TimeOfDay(0, 0, 0), TimeZone::GMT());
    const long long seconds = time - epoch;
    AutoASN1UTCTime t(KIV_CRYPTO(ASN1_TIME_set)(nullptr, static_cast<time_t>(seconds)));
    if (!t)
        throw NewASN1UTCTimeFailed();
    return t;
}

AutoASN1UTCTime NewASN1UTCTimeNow()
{
    AutoASN1UTCTime t(KIV_CRYPTO(X509_gmtime_adj)(nullptr, 0));
    if (!t)
        throw NewASN1UTCTimeNowFailed();
    return t;
}

TimeObject ReadASN1_TIME(const ASN1_TIME* time)
{
    const ConstData text = AsConstData(time);
    const unsigned length = text.Length();
    if (length != 13 && length != 15)
        throw InvalidASN1_TIME();
    if (text[length - 1] != 'Z')
        throw InvalidASN1_TIME();
    for (unsigned i = 0; i + 1 < length; ++i)
        if (text[i] < '0' || text[i] > '9')
            throw InvalidASN1_TIME();

    // Two-digit fields counted back from the "Z".
    auto field = [&](unsigned fromEnd) {
        const unsigned at = length - 1 - 2 * fromEnd;
        return static_cast<unsigned>((text[at] - '0') * 10 + (text[at + 1] - '0'));
    };
    const unsigned second = field(1), minute = field(2), hour = field(3), day = field(4), month = field(5);
    const unsigned twoDigitYear = field(6);
    unsigned century;
    if (length == 15)
        century = static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
    else
        century = text[0] < '5' ? 20 : 19;

    const TimeObject result(DateRecord(static_cast<unsigned char>(day), Month(month), century * 100 + twoDigitYear),
                            TimeOfDay(static_cast<unsigned char>(hour), static_cast<unsigned char>(minute),
                                      static_cast<unsigned char>(second)),
                            TimeZone::GMT());
    if (!result.Valid())
        throw InvalidASN1_TIME();
    return result;
}

AutoASN1BitString NewASN1BitString()
{
    AutoASN1BitString s(KIV_CRYPTO(ASN1_BIT_STRING_new)());
    if (!s)
        throw NewASN1BitStringFailed();
    return s;
}

bool GetBit(ASN1_BIT_STRING* s, unsigned long bit)
{
    return KIV_CRYPTO(ASN1_BIT_STRING_get_bit)(s, static_cast<int>(bit)) != 0;
}

void SetBit(ASN1_BIT_STRING* s, unsigned long bit, bool value)
{
    if (KIV_CRYPTO(ASN1_BIT_STRING_set_bit)(s, static_cast<int>(bit), value ? 1 : 0) == 0)
        throw ASN1BitStringSetBitFailed();
}

AutoASN1Integer NewASN1Integer()
{
    AutoASN1Integer i(KIV_CRYPTO(ASN1_INTEGER_new)());
    if (!i)
        throw NewASN1IntegerFailed();
    return i;
}

AutoASN1Integer NewASN1Integer(long value)
{
    AutoASN1Integer i = NewASN1Integer();
    Set(i, value);
    return i;
}

long AsLong(const ASN1_INTEGER* i)
{
    if (i == nullptr)
        return 0;
    return KIV_CRYPTO(ASN1_INTEGER_get)(i);
}

void Set(ASN1_INTEGER* i, long value)
{
    if (KIV_CRYPTO(ASN1_INTEGER_set)(i, value) == 0)
        throw ASN1IntegerSetFailed();
}
