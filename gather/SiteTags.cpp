/*
 * Builds, recognises and takes apart site tags around a few prefix constants. Tag joins a prefix
 * and a number, StartsWith tests for a prefix and After returns what follows it, so builders,
 * tests and number readers agree: 12 gives "opsite12", which tests as an operator site and reads
 * back as 12.
 */
#include "gather/SiteTags.h"

#include <cstring>

#include "core/AsciiNumerals.h"
#include "gather/GatherURLInfo.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"

namespace {

const char kAction[] = "actionsite";
const char kMailbox[] = "mailboxsite";
const char kOperator[] = "opsite";
const char kCustom[] = "CustomSite_";

bool StartsWith(const UStringRef<UTF8>& tag, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    // The length is compared first so that memcmp cannot read past a short tag. A bare "opsite"
    // passes the test.
    return tag.SizeInUnits() >= n && std::memcmp(tag.begin(), prefix, n) == 0;
}

ConstData After(const UStringRef<UTF8>& tag, std::size_t prefixLength)
{
    const ConstData bytes = EncodingCast<ConstData>(tag);
    // A tag no longer than the prefix gives an empty range, so the number readers get no digits
    // instead of a range starting past the end.
    if (bytes.Length() <= prefixLength) return ConstData(bytes.end(), bytes.end());
    return ConstData(bytes.begin() + prefixLength, bytes.end());
}

AutoUString<UTF8> Tag(const char* prefix, ConstData digits)
{
    AutoUString<UTF8> tag = MakeUString(EncodingCast<UTF8>(prefix));
    tag += EncodingCast<UTF8>(digits);
    return tag;
}

}  // namespace

// Spells out the text of kAction, which IsActionSiteTag compares with; the two must change
// together.
AutoUString<UTF8> ActionSiteTag() { return MakeUString(U8("actionsite")); }

AutoUString<UTF8> MailboxSiteTag(uint64_t computerID)
{
    return Tag(kMailbox, MakeAsciiDecimalNumeral64(computerID));
}

AutoUString<UTF8> OperatorSiteTag(uint32_t number) { return Tag(kOperator, MakeAsciiDecimalNumeral(number)); }

bool IsActionSiteTag(const UStringRef<UTF8>& tag) { return tag == EncodingCast<UTF8>(kAction); }
bool IsMailboxSiteTag(const UStringRef<UTF8>& tag) { return StartsWith(tag, kMailbox); }
bool IsOperatorSiteTag(const UStringRef<UTF8>& tag) { return StartsWith(tag, kOperator); }
bool IsCustomSiteTag(const UStringRef<UTF8>& tag) { return StartsWith(tag, kCustom); }

uint32_t OperatorSiteNumber(const UStringRef<UTF8>& tag)
{
    return ReadAsciiDecimalNumeral(After(tag, std::strlen(kOperator)));
}

uint64_t MailboxSiteNumber(const UStringRef<UTF8>& tag)
{
    return ReadAsciiDecimalNumeral64(After(tag, std::strlen(kMailbox)));
}

bool ValidSiteTag(ConstData text)
{
    const std::size_t n = text.Length();
    if (n < 1 || n > 64) return false;
    for (const unsigned char* p = text.begin(); p != text.end(); ++p) {
        const unsigned char c = *p;
        // "_" is refused, so a whole custom tag such as "CustomSite_A" is not valid here, though
        // "A" alone is.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

URL BuildOperatorGatherURL(const URL& gatherURL, uint32_t number)
{
    return GatherURLInfo(gatherURL).BuildSisterURL(OperatorSiteTag(number));
}

URL BuildMailboxSiteGatherURL(const URL& gatherURL, uint64_t computerID)
{
    return GatherURLInfo(gatherURL).BuildSisterURL(MailboxSiteTag(computerID));
}
