// The relay's server logger through the real log facility and its logging thread.

#include "http/config/RelayHTTPServerLogger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "logging/LogManager.h"
#include "text/MakeUString.h"

namespace {

std::string Str(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }
// The result points into the string's own bytes, so the string must outlive it.
UStringRef<UTF8> Ref(const std::string& text)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text.data());
    return UStringRef<UTF8>(b, b + text.size());
}

// Takes the categories it is given; plain lines "{category}|{message}", audit lines
// "{category}|audit|v{version}|p{priority}|u{user}|s{source}|l{label}|t{type}|{ip?}|{message}".
class Writer : public LogWriter {
public:
    explicit Writer(std::set<std::string> categories) : m_categories(std::move(categories)) {}
    // Reads m_categories without the lock, which works because the set does not change after
    // construction.
    bool IsWriting(const UStringRef<UTF8>& category) override { return m_categories.count(Str(category)) != 0; }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message) override
    {
        return MakeUString(Ref(Str(category) + "|" + Str(message)));
    }
    AutoUString<UTF8> Format(const UStringRef<UTF8>& category, AuditMessageVersion version,
                             AuditMessagePriority priority, const UStringRef<UTF8>& user, AuditEventSource source,
                             AuditEventLabel label, AuditEventType type, const NullOr<IPAddressUnified>& address,
                             const UStringRef<UTF8>& message) override {
        // Version and priority are written as numbers and the other enums as their text. For the
        // address just its presence is recorded, as "ip" or nothing.
        const std::string text =
            Str(category) + "|audit|v" + std::to_string(version) + "|p" + std::to_string(priority) + "|u" + Str(user) +
            "|s" + Str(AuditEnum::ToUTF8Ref(source)) + "|l" + Str(AuditEnum::ToUTF8Ref(label)) + "|t" +
            Str(AuditEnum::ToUTF8Ref(type)) + "|" + (address.IsNull() ? "" : "ip") + "|" + Str(message);
        return MakeUString(Ref(text));
    }
    // Lines arrive on the logging thread while the test thread may call Lines(), so both take the
    // lock. The text is copied into strings the writer owns.
    void Write(const std::vector<CopiedUString<UTF8>>& lines) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& line : lines) m_lines.push_back(Str(line.Ref()));
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::set<std::string> m_categories;
    // Guards m_lines alone.
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(RelayHTTPServerLogger, ChannelsGoToTheirCategories)
{
    // The logger pointer is shared by the process, so it is saved here and put back once the test
    // is done with the log manager.
    HTTPServerLogger* previous = HTTPServerLogger::s_logger;
    InstallRelayHTTPServerLogger();
    HTTPServerLogger* installed = HTTPServerLogger::s_logger;
    ASSERT_NE(dynamic_cast<RelayHTTPServerLogger*>(installed), nullptr);
    InstallRelayHTTPServerLogger();
    EXPECT_EQ(HTTPServerLogger::s_logger, installed) << "one instance for the process";

    // Taking "audit" as well as "audit-ssl" shows that AuditSSL writes to the second alone: a copy
    // sent to "audit" would appear as an extra line. "debug" is left out on purpose.
    Writer writer({"critical", "audit-ssl", "audit"});
    LogManager& manager = LogManager::The();
    manager.AddWriter(&writer);
    manager.CreateThread();
    // LogsDebug is asked after this call because the answer depends on the writers that are
    // active.
    manager.UpdateActiveWriters();

    EXPECT_FALSE(installed->LogsDebug()) << "no writer takes debug: the server may skip building its lines";
    installed->Critical(U8("Unable to start"));
    installed->Critical(U8(""));
    installed->Debug(U8("no writer takes debug"));
    installed->AuditSSL(U8("OpenSSL connection failed 127.0.0.1: x"));
    // Flushing before removal lets the queued messages reach the writer. It is a local object, so
    // it must be removed from the manager before the test returns.
    manager.FlushMessages();
    manager.RemoveWriter(&writer);
    manager.JoinThread();
    HTTPServerLogger::s_logger = previous;

    // An empty message still makes a line, and the refused debug message leaves none. The audit
    // line has version 0, priority 2 and empty user, source, label and type. Its address is null
    // although the message text contains one, hence the two bars after "t".
    const std::vector<std::string> expected = {"critical|Unable to start", "critical|",
                                               "audit-ssl|audit|v0|p2|u|s|l|t||OpenSSL connection failed 127.0.0.1: x"};
    EXPECT_EQ(writer.Lines(), expected);
}

TEST(RelayHTTPServerLogger, LogsDebugWhileAWriterTakesDebug)
{
    // Built directly and not installed, so the process-wide logger pointer stays untouched.
    RelayHTTPServerLogger logger;
    Writer writer({"debug"});
    LogManager& manager = LogManager::The();
    manager.AddWriter(&writer);
    manager.CreateThread();
    manager.UpdateActiveWriters();
    EXPECT_TRUE(logger.LogsDebug());
    logger.Debug(U8("kept"));
    manager.FlushMessages();
    manager.RemoveWriter(&writer);
    // Once the writer is removed and the active writers are updated again, LogsDebug turns false,
    // so its answer is not fixed when the logger is built.
    manager.UpdateActiveWriters();
    EXPECT_FALSE(logger.LogsDebug());
    manager.JoinThread();
    EXPECT_EQ(writer.Lines(), std::vector<std::string>{"debug|kept"});
}

}  // namespace
