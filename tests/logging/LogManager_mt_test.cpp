/*
 * Drives the process-wide log manager from one or many threads and checks which lines arrive at
 * which writer, in what order and from which thread. Producers ask IsLogging and write through
 * LogStreamHandler; the lines wait in the manager until the logging thread's pass, a FlushMessages
 * or the removal of the writer hands them over in batches. The manager outlives each test while
 * the writers are locals, so a test has to unsubscribe its writers and stop the logging thread
 * before it returns, by direct calls or through scope objects. Results are mostly compared after
 * that, when nothing is queued any more.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "RecordingLogWriter.h"
#include "logging/LogFileStatusUpdaterLogWriter.h"
#include "logging/LogStreamHandler.h"
#include "platform/ThreadGroup.h"

using namespace std::chrono_literals;

namespace {

// Polls on the calling thread, so the condition is run many times and must tolerate that. The
// steady clock keeps the limit right even if the system time is changed meanwhile.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // Looks once more after the deadline, so a condition that came true during the last sleep
    // still counts, and a limit of zero still asks once.
    return condition();
}

// Takes only "debug" and records each line as "{name}/{message}". The vector has no lock, so it is
// to be read only when no thread can be writing to it any more.
class FolderRecorder : public FolderLogWriter {
public:
    bool IsWriting(const UStringRef<UTF8>& category) override { return category == U8("debug"); }
    AutoUString<UTF8> Format(const UStringRef<UTF8>&, const UStringRef<UTF8>& message) override
    {
        return MakeUString(message);
    }
    AutoUString<UTF8> Format(const UStringRef<UTF8>&, AuditMessageVersion, AuditMessagePriority,
                             const UStringRef<UTF8>& user, AuditEventSource, AuditEventLabel, AuditEventType,
                             const NullOr<IPAddressUnified>&, const UStringRef<UTF8>& message) override
    {
        // Puts the user in front, as in "admin:audited", so the result shows which Format overload
        // a line went through.
        return MakeUString(View(ToStd(user) + ":" + ToStd(message)));
    }
    void Write(const std::vector<std::pair<FileName, CopiedUString<UTF8>>>& lines) override
    {
        for (const auto& line : lines)
            written.push_back(ToStd(line.first.NameURef()) + "/" + ToStd(line.second.Ref()));
    }
    std::vector<std::string> written;
};

}  // namespace

// IsLogging needs both a subscribed writer that takes the category and a running logging thread.
// The writer stays subscribed throughout, so each change of the answer here comes from the thread
// alone.
TEST(LogManager, IsLoggingIsFalseWhileNoLoggingThreadRuns)
{
    RecordingLogWriter writer({"critical"});
    LogManager::The().AddWriter(&writer);
    EXPECT_FALSE(IsLogging(U8("critical")));
    LogManager::The().CreateThread();
    EXPECT_TRUE(IsLogging(U8("critical")));
    LogManager::The().CreateThread();  // replaces the running thread instead of waiting for it forever
    EXPECT_TRUE(IsLogging(U8("critical")));
    LogManager::The().JoinThread();
    EXPECT_FALSE(IsLogging(U8("critical")));
    LogManager::The().RemoveWriter(&writer);
}

TEST(LogManager, LinesReachTheWritersThatTakeTheirCategory)
{
    RecordingLogWriter debugWriter({"debug"}), otherWriter({"other"});
    LogManager::The().AddWriter(&otherWriter);
    {
        LoggingScope scope(debugWriter);
        EXPECT_TRUE(IsLogging(U8("debug")));
        EXPECT_FALSE(IsLogging(U8("nobody-takes-this")));
        LogStreamHandler(U8("debug"), U8("")) << "count " << 42 << ' ' << U8("text");
        LogStreamHandler(U8("nobody-takes-this"), U8("")) << "dropped";
        // The bool selects the flagged form of a line. RecordingLogWriter notes the flag and then
        // formats as usual, so the text shows no trace of it.
        LogStreamHandler(U8("debug"), true) << "flagged";
    }
    LogManager::The().RemoveWriter(&otherWriter);
    EXPECT_EQ(debugWriter.Lines(), (std::vector<std::string>{"debug|count 42 text", "debug|flagged"}));
    // The unflagged line is recorded as false, so plain lines also go through the three-argument
    // Format. The flags are in production order because they are noted while formatting.
    EXPECT_EQ(debugWriter.flags, (std::vector<bool>{false, true}));
    EXPECT_EQ(otherWriter.formats, 0);  // a line nobody takes is never formatted or queued
    EXPECT_TRUE(otherWriter.Lines().empty());
}

// Each level of depth adds two spaces in front of the message: depth 2 gives "    deep", depth 1
// gives "  less".
TEST(LogManager, LinesAreIndentedByTheThreadsDepth)
{
    RecordingLogWriter writer({"debug"});
    {
        LoggingScope scope(writer);
        ASSERT_TRUE(IsLogging(U8("debug")));
        std::thread untouched([] { LogStreamHandler(U8("debug"), U8("")) << "flat"; });
        // Joined before this thread logs anything, which fixes "flat" as the first recorded line.
        untouched.join();
        IncreaseLoggingDepth();
        IncreaseLoggingDepth();
        LogStreamHandler(U8("debug"), U8("")) << "deep";
        DecreaseLoggingDepth();
        LogStreamHandler(U8("debug"), U8("")) << "less";
        // The decreases must balance the increases: the depth belongs to the thread, not to the
        // scope, and later tests on this thread expect lines without indentation.
        DecreaseLoggingDepth();
        LogStreamHandler(U8("debug"), U8("")) << "back";
    }
    EXPECT_EQ(writer.Lines(), (std::vector<std::string>{"debug|flat", "debug|    deep", "debug|  less", "debug|back"}));
}

TEST(LogManager, AFailingWriterLosesOnlyItsBatch)
{
    RecordingLogWriter failing({"debug"}), healthy({"debug"});
    LogManager::The().CreateThread();
    LogManager::The().AddWriter(&failing);
    LogManager::The().AddWriter(&healthy);
    ASSERT_TRUE(IsLogging(U8("debug")));
    // Makes the next Write throw before it records anything. The writer clears the flag itself, so
    // exactly one batch is lost.
    failing.throwNext = true;
    LogStreamHandler(U8("debug"), U8("")) << "first";
    // Ends the first batch here. If both lines were handed over together, the failing writer would
    // lose "second" as well and the expectation below would not hold.
    LogManager::The().FlushMessages();
    LogStreamHandler(U8("debug"), U8("")) << "second";
    LogManager::The().FlushMessages();
    LogManager::The().RemoveWriter(&failing);
    LogManager::The().RemoveWriter(&healthy);
    LogManager::The().JoinThread();
    EXPECT_EQ(failing.Lines(), (std::vector<std::string>{"debug|second"}));
    EXPECT_EQ(healthy.Lines(), (std::vector<std::string>{"debug|first", "debug|second"}));
}

TEST(LogManager, RemovingAWriterHandsItsQueuedLinesOver)
{
    // Removing null has to be accepted, even while no logging thread runs.
    LogManager::The().RemoveWriter(nullptr);
    RecordingLogWriter writer({"debug"});
    LogManager::The().CreateThread();
    LogManager::The().AddWriter(&writer);
    ASSERT_TRUE(IsLogging(U8("debug")));
    LogStreamHandler(U8("debug"), U8("")) << "queued";
    // No flush comes before this, so the removal itself may have to deliver the line. The lines
    // are compared while the logging thread still runs, so delivery must be complete when the call
    // returns.
    LogManager::The().RemoveWriter(&writer);
    EXPECT_EQ(writer.Lines(), std::vector<std::string>{"debug|queued"});
    LogManager::The().JoinThread();
}

TEST(LogManager, TheLoggingThreadFlushesAndPicksUpFilterChangesEverySecond)
{
    RecordingLogWriter writer({"critical"});
    LoggingScope scope(writer);
    EXPECT_FALSE(IsLogging(U8("performance")));
    // Changes only the writer's own set; the manager is not told. UpdateActiveWriters is left out
    // on purpose, since it would do the work this test expects from the thread.
    writer.Take("performance");
    // Nobody asks: the thread's own pass (every second) picks the change up and later flushes the line. The
    // waits are far above that period, so they say that it happens, not how fast a loaded machine gets there.
    ASSERT_TRUE(Eventually([] { return IsLogging(U8("performance")); }, 30s));
    LogStreamHandler(U8("performance"), U8("")) << "now taken";
    ASSERT_TRUE(Eventually([&] { return writer.Lines().size() == 1; }, 30s));
    EXPECT_EQ(writer.Lines()[0], "performance|now taken");
    // Nothing in this test flushes and the writer is still subscribed, so the one name recorded is
    // the logging thread's. The assertion on the line count comes first, as begin() of an empty
    // set must not be dereferenced.
    EXPECT_EQ(writer.writerThreads.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the rest of the name is left open.
    EXPECT_EQ(writer.writerThreads.begin()->rfind("Logging (", 0), 0u);
}

TEST(LogManager, AuditAndFolderLinesReachTheirWriters)
{
    RecordingLogWriter writer({"audit"});
    FolderRecorder folders;
    LogManager::The().AddFolderWriter(&folders);
    {
        LoggingScope scope(writer);
        EXPECT_TRUE(IsLogging(U8("audit")));
        EXPECT_TRUE(IsLogging(U8("debug")));  // through the folder writer
        LogStreamHandler(U8("audit"), AuditMessageVersion1, AuditPriorityInfo, U8("admin"), AuditEventSource(6),
                         AuditEventLabel(8), AuditEventType(6), NullOr<IPAddressUnified>(), U8(""))
            << "logged in";
        // The second argument is the name the folder writer gets with the line, hence
        // "site1/gathered". In the audit form below, the last argument plays that part.
        LogStreamHandler(U8("debug"), U8("site1")) << "gathered";
        LogStreamHandler(U8("debug"), AuditMessageVersion1, AuditPriorityInfo, U8("admin"), AuditEventSource(6),
                         AuditEventLabel(8), AuditEventType(6), NullOr<IPAddressUnified>(), U8("site2"))
            << "audited";
        // Delivers the folder lines while the thread runs; the end of the scope removes only its
        // own writer.
        LogManager::The().FlushMessages();
    }
    LogManager::The().RemoveFolderWriter(&folders);
    EXPECT_EQ(writer.Lines(), std::vector<std::string>{"audit|audit|admin|logged in"});
    // Both lines have the category "debug", which the other writer does not take, so the audit
    // form alone does not send a line to it.
    EXPECT_EQ(folders.written, (std::vector<std::string>{"site1/gathered", "site2/admin:audited"}));
}

TEST(LogManager, ManyThreadsLogConcurrentlyWithoutLosingLines)
{
    RecordingLogWriter writer({"debug"});
    constexpr int threads = 8, linesPerThread = 300;
    {
        LoggingScope scope(writer);
        ThreadGroup group;
        for (int t = 0; t < threads; ++t)
            CreateThread(group, [t] {
                for (int i = 0; i < linesPerThread; ++i) {
                    if (IsLogging(U8("debug")))
                        LogStreamHandler(U8("debug"), U8("")) << t << ":" << i;
                    // Each thread flushes at i = 0, 50, ... 250, which makes 48 flushes competing
                    // with each other and with the logging thread's own pass.
                    if (i % 50 == 0)
                        LogManager::The().FlushMessages();
                }
            });
        // All producers must be done before the scope ends, or they would find the writer gone and
        // their lines would be missing from the count.
        group.JoinAll();
    }
    const std::vector<std::string> lines = writer.Lines();
    ASSERT_EQ(lines.size(), size_t(threads * linesPerThread));
    std::vector<int> next(threads, 0);
    for (const std::string& line : lines) {  // each thread's lines arrive in order
        // "debug|" is six characters long, and stoi stops at the first character that is not a
        // digit: "debug|3:17" gives t = 3 and i = 17.
        const int t = std::stoi(line.substr(6));
        const int i = std::stoi(line.substr(line.find(':') + 1));
        // Expects 0, 1, 2, ... for each thread separately; how the threads interleave is left
        // open. Together with the total of 2400 this rules out lost, repeated and swapped lines.
        EXPECT_EQ(i, next[t]++);
    }
}

TEST(LogManager, ManyThreadsLogIntoTheRotatingFile)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kiv-logmt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, path = dir + "/KIVRelay.log";
    constexpr int threads = 6, linesPerThread = 200;
    {
        // Declared first so that it is destroyed last: the link goes first, then the logging
        // thread, and only then the file they write to.
        LogFileStatusUpdater file(View(path), 4096, 3);
        LogWriterThread loggingThread;
        // The settings come from this function instead of the settings store, so the test needs no
        // KIV_ROOT. Verbose has to be on for the writer to take "debug".
        LogWriterLink link(std::unique_ptr<LogWriter>(new LogFileStatusUpdaterLogWriter(file, false, false, [] {
            LogFileSettings settings;
            settings.verbose = true;
            return settings;
        })));
        ThreadGroup group;
        for (int t = 0; t < threads; ++t)
            CreateThread(group, [t, &file] {
                // The name appears in each line of the file, where the pattern below looks for it.
                SetThreadName(("Producer" + std::to_string(t)).c_str());
                for (int i = 0; i < linesPerThread; ++i) {
                    if (IsLogging(U8("debug")))
                        LogStreamHandler(U8("debug"), U8("")) << "line " << i;
                    if (i % 40 == 0) {
                        LogManager::The().FlushMessages();
                        file.SetLogFileSizeLimit(4096);  // setters from other threads
                    }
                }
            });
        group.JoinAll();
    }
    const std::regex wellFormed(R"(.{31} - Producer\d \(\d+\) - line \d+)");
    size_t lines = 0;
    for (const std::string& name : {path, path + "_0", path + "_1", path + "_2"}) {
        // A copy that does not exist leaves the stream failed, so it simply adds no lines.
        std::ifstream in(name);
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_TRUE(std::regex_match(line, wellFormed)) << line;
            ++lines;
        }
    }
    EXPECT_GT(lines, 0u);  // the oldest copies were overwritten, but every surviving line is whole
    // 1200 lines of at least 56 characters are far more than four files of about 4096 bytes can
    // hold, so only an upper bound can be given.
    EXPECT_LE(lines, size_t(threads * linesPerThread));
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Each thread keeps the answers of IsLogging: every change that could alter one must reach every thread at
// once, not at the logging thread's next pass.
TEST(LogManager, KeptAnswersFollowEveryChangeOnEveryThread)
{
    RecordingLogWriter writer({"critical"});
    LoggingScope scope(writer);
    std::atomic<int> step{0};
    // Counts up over all steps and is never set back: with four askers it stands at 4 after step 0
    // and at 20 after the last.
    std::atomic<int> seen{0};
    std::atomic<bool> wrong{false};
    // The answer expected at each step, asked again and again by each asker until the next step.
    const bool expected[] = {false, true, false, true, false};
    const int steps = sizeof expected / sizeof expected[0];
    // Askers and main thread take turns: an asker waits for step s, asks, counts itself in, then
    // waits for the step to move on. No question is therefore asked while the manager is being
    // changed.
    auto ask = [&] {
        for (int s = 0; s < steps; ++s) {
            while (step.load() < s) std::this_thread::yield();
            // The first question meets whatever the thread kept from the step before, so a stale
            // answer shows at once; the others check that the new answer stays.
            for (int i = 0; i < 50; ++i)
                if (IsLogging(U8("debug")) != expected[s]) wrong = true;
            ++seen;
            while (step.load() == s && s + 1 < steps) std::this_thread::yield();
        }
    };
    const int askers = 4;
    std::vector<std::thread> threads;
    for (int i = 0; i < askers; ++i) threads.emplace_back(ask);
    // Every asker is done with the step before the state changes, and the next step starts after it.
    bool stuck = false;
    // finished(2) waits until 12 answers are in. On a timeout the step jumps past the last one,
    // which releases each waiting loop so that the threads can still be joined; later calls repeat
    // this, as the main thread has set the step back meanwhile.
    auto finished = [&](int s) {
        if (!stuck && !Eventually([&] { return seen.load() == askers * (s + 1); }, 30s)) stuck = true;
        if (stuck) step = steps;
    };
    RecordingLogWriter debugWriter({"debug"});
    finished(0);
    LogManager::The().AddWriter(&debugWriter);  // a new writer
    // Published only after the change is complete; the other way round, an asker could rightly
    // still get the old answer and report it as wrong.
    step = 1;
    finished(1);
    LogManager::The().RemoveWriter(&debugWriter);  // a writer leaves
    step = 2;
    finished(2);
    writer.Take("debug");  // a writer's filter changes, and a rebuild asks it
    LogManager::The().UpdateActiveWriters();
    step = 3;
    finished(3);
    // The writer still takes "debug", so the false expected now comes from the stopped thread
    // alone.
    LogManager::The().JoinThread();  // the logging thread stops
    step = 4;
    finished(4);
    EXPECT_FALSE(stuck);
    // Must be reached even after a failure, hence EXPECT and not ASSERT above: destroying a
    // std::thread that is still joinable ends the process.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(seen.load(), askers * steps);
    EXPECT_FALSE(wrong.load());
    LogManager::The().CreateThread();  // for the scope, which joins it
}

TEST(LogManager, KeptAnswersAreEachManagersOwn)
{
    RecordingLogWriter writer({"debug"});
    LogManager::The().AddWriter(&writer);
    LogManager::The().CreateThread();
    // Has a running thread but no writer, so its answer is false for want of a writer and not for
    // want of a thread.
    LogManager other;
    other.CreateThread();
    // Asks both managers in turn about the same name, so from the second round on, an answer kept
    // for one could be mistaken for the other's.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(LogManager::The().HasWriter(U8("debug")));
        EXPECT_FALSE(other.HasWriter(U8("debug")));
        // A category that shares the kept name's first bytes is another category.
        EXPECT_FALSE(LogManager::The().HasWriter(U8("debu")));
        EXPECT_FALSE(LogManager::The().HasWriter(U8("debugger")));
    }
    // A name too long to be kept is asked every time, with the same answer.
    const std::string longName(100, 'x');
    writer.Take(longName);
    LogManager::The().UpdateActiveWriters();
    EXPECT_TRUE(LogManager::The().HasWriter(View(longName)));
    // The answer was true just before, so a false after the update shows that no old answer for
    // the long name survived.
    writer.Refuse(longName);
    LogManager::The().UpdateActiveWriters();
    EXPECT_FALSE(LogManager::The().HasWriter(View(longName)));
    other.JoinThread();
    LogManager::The().JoinThread();
    LogManager::The().RemoveWriter(&writer);
}
