#pragma once
// The site tag of a client's mailbox site: "mailboxsite" and the computer ID in decimal. The tag belongs to
// site gathering, which sits above this layer and is to use this one.

#include <cstdint>
#include <string>

std::string MailboxSiteTag(uint64_t computerID);
