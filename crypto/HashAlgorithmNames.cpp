/*
 * Translates between hash names and NIDs and checks either for validity. Name parsing is lenient
 * and reports failure as 0, whereas LookupHashAlgorithmName accepts exact NIDs and throws for
 * others. The two validity checks are built on these look-ups, so a new hash must be added to
 * both.
 */
#include "crypto/HashAlgorithmNames.h"

#include "crypto/CryptoText.h"
#include "text/UStringRefIgnoringCase.h"

#include <string>

namespace {

// There is no bounds check: from must not exceed the text's length, which callers ensure by
// testing the prefix first.
UStringRef<UTF8> Rest(const UStringRef<UTF8>& text, unsigned from)
{
    return UStringRef<UTF8>(text.begin() + from, text.end());
}

} // namespace

InvalidHashAlgorithmNID::InvalidHashAlgorithmNID(int32_t nid)
    : ExceptionPL(UTF8View("Invalid hash algorithm NID (" + std::to_string(nid) + ")"))
{
}

InvalidHashAlgorithmName::InvalidHashAlgorithmName(const UStringRef<UTF8>& name)
    : ExceptionPL(UTF8View("Invalid hash algorithm name (" + ToStdString(name) + ")"))
{
}

int32_t LookupHashAlgorithmNID(const UStringRef<UTF8>& name)
{
    UStringRef<UTF8> rest = name;
    // Both prefixes are four units long and at most one is removed. "RSA-SHA-1" becomes "SHA-1",
    // then "-1", then "1", which gives kNID_sha1.
    if (StartsWithIgnoringCase(rest, U8("pgp-")) || StartsWithIgnoringCase(rest, U8("rsa-")))
        rest = Rest(rest, 4);
    if (EqualIgnoringCase(rest, U8("md5")))
        return kNID_md5;
    if (!StartsWithIgnoringCase(rest, U8("sha")))
        return 0;
    rest = Rest(rest, 3);
    // The size test guards the read when the text is just "sha"; the empty rest then matches no
    // number and gives 0.
    if (rest.SizeInUnits() != 0 && rest.begin()[0] == '-')
        rest = Rest(rest, 1);
    if (rest == U8("1"))
        return kNID_sha1;
    if (rest == U8("224"))
        return kNID_sha224;
    if (rest == U8("256"))
        return kNID_sha256;
    if (rest == U8("384"))
        return kNID_sha384;
    if (rest == U8("512"))
        return kNID_sha512;
    return 0;
}

UStringRef<UTF8> LookupHashAlgorithmName(int32_t nid)
{
    switch (nid) {
    case kNID_md5:
        return U8("md5");
    case kNID_sha1:
        return U8("sha1");
    case kNID_sha224:
        return U8("sha224");
    case kNID_sha256:
        return U8("sha256");
    case kNID_sha384:
        return U8("sha384");
    case kNID_sha512:
        return U8("sha512");
    default:
        throw InvalidHashAlgorithmNID(nid);
    }
}

bool IsValidHashAlgorithmNID(int32_t nid)
{
    // Uses the look-up's exception as the answer, so the list of valid NIDs exists once.
    try {
        LookupHashAlgorithmName(nid);
        return true;
    } catch (const InvalidHashAlgorithmNID&) {
        return false;
    }
}

bool IsValidHashAlgorithmName(const UStringRef<UTF8>& name)
{
    return LookupHashAlgorithmNID(name) != 0;
}

int32_t GetNID(int32_t nid)
{
    // Reduces a signature algorithm's NID to that of its hash. Other values pass through
    // unchanged, so the result is not necessarily a supported hash: 668 gives kNID_sha256, while 0
    // stays 0.
    switch (nid) {
    case 65:  // sha1WithRSAEncryption
    case 115: // sha1WithRSA
        return kNID_sha1;
    case 668: // sha256WithRSAEncryption
        return kNID_sha256;
    case 669: // sha384WithRSAEncryption
        return kNID_sha384;
    default:
        return nid;
    }
}
