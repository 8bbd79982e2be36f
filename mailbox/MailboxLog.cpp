#include "mailbox/MailboxLog.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "mailbox/MailboxText.h"

void MailboxDebug(const std::string& line)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << line;
}

std::string MailboxDiagnostic()
{
    const AutoUString<UTF8> text = MakeDiagnosticMessage();
    const ConstData bytes = MailboxBytes(text.Ref());
    return std::string(reinterpret_cast<const char*>(bytes.begin()), bytes.Length());
}
