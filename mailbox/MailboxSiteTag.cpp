#include "mailbox/MailboxSiteTag.h"

#include "core/AsciiNumerals.h"

std::string MailboxSiteTag(uint64_t computerID)
{
    const auto number = MakeAsciiDecimalNumeral64(computerID);
    return "mailboxsite" + std::string(reinterpret_cast<const char*>(number.Start()), number.Length());
}
