/*
 * Decides which categories go to the log file, builds the text of their lines and hands finished
 * lines to the file's updater. IsWriting gives its fixed answers first and reads the settings only
 * when none applies. Both Format overloads ask for the current thread's name, so they have to run
 * on the thread that produced the message; Write may run later on another one.
 */
#include "logging/LogFileStatusUpdaterLogWriter.h"

#include "core/IPAddressText.h"
#include "platform/ThreadName.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/UFormat.h"
#include "text/time/Instant.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

namespace {

// Whether the text contains ";" + name + ";" (or ";!" + name + ";" with negated).
bool ListNames(const AutoUString<UTF8>& list, const UStringRef<UTF8>& category, bool negated)
{
    // The semicolons on both sides make this a match of whole names: "time" is not found in
    // ";timing;", nor ";debug;" in ";!debug;".
    AutoUString<UTF8> needle = MakeUString(negated ? U8(";!") : U8(";"));
    needle += category;
    needle += U8(";");
    return list.Ref().Contains(needle.Ref());
}

}  // namespace

LogFileStatusUpdaterLogWriter::LogFileStatusUpdaterLogWriter(LogFileStatusUpdater& target, bool takeAll, bool,
                                                             LogFileSettingsReader reader)
    : m_target(target), m_takeAll(takeAll), m_reader(std::move(reader))
{
}

void LogFileStatusUpdaterLogWriter::ReadRegistry()
{
    // An empty reader yields the defaults, not verbose with an empty list.
    LogFileSettings settings = m_reader ? m_reader() : LogFileSettings();
    m_verbose = settings.verbose;
    m_enabledLogs = settings.enabledLogs;
}

bool LogFileStatusUpdaterLogWriter::IsWriting(const UStringRef<UTF8>& category)
{
    // Tested before the take-all flag, so even a writer that takes everything refuses this
    // category.
    if (category == U8("audit"))
        return false;
    if (category == U8("critical"))
        return true;
    if (m_takeAll)
        return true;
    ReadRegistry();
    if (m_verbose && !m_enabledLogs.Ref().IsEmpty()) {
        // The added semicolons let the first and last names match like those between: "all;!debug"
        // becomes ";all;!debug;".
        AutoUString<UTF8> list = MakeUString(U8(";"));
        list += m_enabledLogs.Ref();
        list += U8(";");
        // A plain name wins over its own exclusion, so "debug;!debug" takes debug. With
        // "all;!debug", debug is refused by the second test, while timing passes both and is taken
        // by "all".
        if (ListNames(list, category, false))
            return true;
        if (ListNames(list, category, true))
            return false;
        return list.Ref().Contains(U8(";all;"));
    }
    return m_verbose;
}

AutoUString<UTF8> LogFileStatusUpdaterLogWriter::Format(const UStringRef<UTF8>&, const UStringRef<UTF8>& message)
{
    // No time is added here, because the updater puts it in front when it appends the line.
    AutoUString<UTF8> line = GetThreadName();
    line += U8(" - ");
    line += message;
    return line;
}

AutoUString<UTF8> LogFileStatusUpdaterLogWriter::Format(const UStringRef<UTF8>& category, AuditMessageVersion version,
                                                        AuditMessagePriority priority, const UStringRef<UTF8>& user,
                                                        AuditEventSource source, AuditEventLabel label,
                                                        AuditEventType type, const NullOr<IPAddressUnified>& address,
                                                        const UStringRef<UTF8>& message)
{
    // Other categories drop the audit fields and keep only the message.
    if (category != U8("audit"))
        return Format(category, message);
    const auto time = TimeToText(Instant::Now(), TimeZone::Local());
    // The address is dereferenced only after the null test; null leaves the field empty.
    const USAsciiStringOfCapacity<60> ip = address.IsNull() ? USAsciiStringOfCapacity<60>() : IPAddressToText(*address);
    const AutoUString<UTF8> thread = GetThreadName();
    // The arguments stand in the order of the placeholders, so a new field has to be inserted at
    // the same position in both.
    return MakeUString(UFixedFormat("{ver}|{time}|{prio}|{user}|{evtsrc}|{evtlabel}|{evttype}|{ip}|{thrdnm} - {msg}") +
                       AuditEnum::ToUTF8Ref(version) + EncodingCast<UTF8>(time.AsConstData()) +
                       AuditEnum::ToUTF8Ref(priority) + user + AuditEnum::ToUTF8Ref(source) +
                       AuditEnum::ToUTF8Ref(label) + AuditEnum::ToUTF8Ref(type) +
                       EncodingCast<UTF8>(ip.AsConstData()) + thread.Ref() + message);
}

void LogFileStatusUpdaterLogWriter::Write(const std::vector<CopiedUString<UTF8>>& lines)
{
    // The target locks, flushes and checks the size for each line, so a rotation can fall in the
    // middle of a batch.
    for (const CopiedUString<UTF8>& line : lines)
        m_target.LogMessage(line.Ref());
}

std::unique_ptr<LogWriter> MakeLogFileWriter(LogFileStatusUpdater& target)
{
    // The writer keeps a reference to the target, which must therefore outlive it.
    return std::unique_ptr<LogWriter>(new LogFileStatusUpdaterLogWriter(target, false));
}
