#pragma once
// Owned ASN.1 values (octet strings, times, bit strings, integers) with the small functions the certificate
// and CRL code builds them with, and ReadASN1_TIME: the one reader of ASN.1 times, through which every date
// check on certificates and CRLs goes.

#include "core/ConstData.h"
#include "crypto/OpenSSLError.h"
#include "crypto/OpenSSLHolder.h"
#include "text/time/TimeObject.h"

#include <openssl/asn1.h>

KIV_OPENSSL_ERROR_CLASS(NewASN1OctetStringFailed);
KIV_OPENSSL_ERROR_CLASS(DuplicateASN1OctetStringFailed);
KIV_OPENSSL_ERROR_CLASS(ASN1OctetStringSetFailed);
KIV_OPENSSL_ERROR_CLASS(NewASN1UTCTimeFailed);
KIV_OPENSSL_ERROR_CLASS(NewASN1UTCTimeNowFailed);
KIV_OPENSSL_ERROR_CLASS(InvalidASN1_TIME);
KIV_OPENSSL_ERROR_CLASS(NewASN1BitStringFailed);
KIV_OPENSSL_ERROR_CLASS(ASN1BitStringSetBitFailed);
KIV_OPENSSL_ERROR_CLASS(NewASN1IntegerFailed);
KIV_OPENSSL_ERROR_CLASS(ASN1IntegerSetFailed);

class AutoASN1OctetString : public OpenSSLHolder<AutoASN1OctetString, ASN1_OCTET_STRING> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeASN1OctetString(ASN1_OCTET_STRING* s) noexcept;
    static void Dispose(ASN1_OCTET_STRING* s) noexcept { DisposeASN1OctetString(s); }
};

// An ASN.1 time: a UTCTime, or a GeneralizedTime for the years the library writes that way.
class AutoASN1UTCTime : public OpenSSLHolder<AutoASN1UTCTime, ASN1_TIME> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeASN1UTCTime(ASN1_TIME* t) noexcept;
    static void Dispose(ASN1_TIME* t) noexcept { DisposeASN1UTCTime(t); }
};

class AutoASN1BitString : public OpenSSLHolder<AutoASN1BitString, ASN1_BIT_STRING> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeASN1BitString(ASN1_BIT_STRING* s) noexcept;
    static void Dispose(ASN1_BIT_STRING* s) noexcept { DisposeASN1BitString(s); }
};

class AutoASN1Integer : public OpenSSLHolder<AutoASN1Integer, ASN1_INTEGER> {
public:
    using OpenSSLHolder::OpenSSLHolder;
    static void DisposeASN1Integer(ASN1_INTEGER* i) noexcept;
    static void Dispose(ASN1_INTEGER* i) noexcept { DisposeASN1Integer(i); }
};

AutoASN1OctetString NewASN1OctetString();
AutoASN1OctetString NewASN1OctetString(ConstData bytes);
// A null string, too, throws DuplicateASN1OctetStringFailed.
AutoASN1OctetString DuplicateASN1OctetString(ASN1_OCTET_STRING* s);
// The string's bytes, valid while it lives unchanged; empty for null.
ConstData AsConstData(const ASN1_STRING* s);
void SetOctetString(ASN1_OCTET_STRING* s, ConstData bytes);

// The current time plus the seconds (negative goes back).
AutoASN1UTCTime NewASN1UTCTime(long seconds);
AutoASN1UTCTime NewASN1UTCTime(const TimeObject& time);
AutoASN1UTCTime NewASN1UTCTimeNow();

// The time in UTC. Only the 13-character UTCTime and the 15-character GeneralizedTime, both ending in "Z"
// with every other character a digit, are read (the length decides, not the string's type); two-digit years
// 50 to 99 are 1950 to 1999, 00 to 49 are 2000 to 2049. Anything else, or an invalid date or time, throws
// InvalidASN1_TIME.
TimeObject ReadASN1_TIME(const ASN1_TIME* time);

AutoASN1BitString NewASN1BitString();
// Bit 0 is the most significant bit of the first byte; bits past the end are false.
bool GetBit(ASN1_BIT_STRING* s, unsigned long bit);
void SetBit(ASN1_BIT_STRING* s, unsigned long bit, bool value);

AutoASN1Integer NewASN1Integer();
AutoASN1Integer NewASN1Integer(long value);
// 0 for null; -1 when the value does not fit a long.
long AsLong(const ASN1_INTEGER* i);
void Set(ASN1_INTEGER* i, long value);
