#pragma once

// Site tags: the last path component of a gather URL names the kind of site. "actionsite", "mailboxsite" +
// computer ID, "opsite" + operator number, "CustomSite_" + name; any other non-empty tag is an external site.
// Comparisons are byte for byte, letter case counts, escapes are not decoded.

#include <cstdint>

#include "core/ConstData.h"
#include "formats/URL.h"
#include "text/AutoUString.h"
#include "text/UStringRef.h"

AutoUString<UTF8> ActionSiteTag();
AutoUString<UTF8> MailboxSiteTag(uint64_t computerID);
AutoUString<UTF8> OperatorSiteTag(uint32_t number);

bool IsActionSiteTag(const UStringRef<UTF8>& tag);
bool IsMailboxSiteTag(const UStringRef<UTF8>& tag);
bool IsOperatorSiteTag(const UStringRef<UTF8>& tag);
bool IsCustomSiteTag(const UStringRef<UTF8>& tag);

// Only for a tag the matching test accepts: the prefix is skipped unchecked and the rest read strictly
// (NotANumeral, NumeralTooLarge). Mailbox numbers are 64-bit, as MailboxSiteTag writes them.
uint32_t OperatorSiteNumber(const UStringRef<UTF8>& tag);
uint64_t MailboxSiteNumber(const UStringRef<UTF8>& tag);

// 1 to 64 bytes, each an ASCII letter, digit or "-".
bool ValidSiteTag(ConstData text);

URL BuildOperatorGatherURL(const URL& gatherURL, uint32_t number);
URL BuildMailboxSiteGatherURL(const URL& gatherURL, uint64_t computerID);
