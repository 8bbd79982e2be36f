#pragma once
// The mailbox modules' log lines: the "debug" category, and the text of the exception being handled.

#include <string>

void MailboxDebug(const std::string& line);
// Only inside a catch handler.
std::string MailboxDiagnostic();
