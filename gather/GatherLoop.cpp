/*
 * Runs the gather thread: GatherMain repeats a pass of fixed steps until the stop event is set,
 * then joins the site gathers it started. Guarded wraps the steps, so a std::exception in one is
 * logged and the next still runs. InboxLoop feeds inbox files to the GatherLoopWork callbacks and
 * removes them afterwards. CheckConnectivity probes the mirror and the internet address through
 * TestConnectivityURL and stores the outcome as bits in the options; its answer picks the interval
 * until the next test.
 */
#include "gather/GatherLoop.h"

#include <exception>

#include "gather/GatherOptionsManager.h"
#include "http/client/HTTPRequester.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileItem.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "platform/ThreadName.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/StringAlgorithms.h"
#include "text/time/Stopwatch.h"

namespace {

// Called only from catch handlers, while the exception is still current for MakeDiagnosticMessage,
// which takes no argument.
void LogFailure(const char* category, const char* message)
{
    const UStringRef<UTF8> name = EncodingCast<UTF8>(category);
    if (IsLogging(name)) LogStreamHandler(name, U8("")) << EncodingCast<UTF8>(message) << MakeDiagnosticMessage();
}

template <class Step>
void Guarded(const char* message, Step step)
{
    try {
        step();
    } catch (const std::exception&) {
        LogFailure("critical", message);
    }
}

// An item whose type cannot be read counts as not regular, so InboxLoop does not process it.
bool IsRegularFile(const FileItem& item)
{
    try {
        return item.IsFile();
    } catch (const std::exception&) {
        return false;
    }
}

// An entry goes after one attempt, even when processing it threw, so a bad file is not retried on
// the next pass. Entries that are not regular files stay or are deleted according to deleteOthers.
template <class Process>
void InboxLoop(const FileLocation& inbox, const UStringRef<UTF8>& pattern, bool deleteOthers, const char* failure,
               Process process)
{
    for (FileLoop loop(inbox, pattern, true); loop.Unfinished(); ++loop) {
        const FileLocation entry = loop->Location();
        if (IsRegularFile(*loop)) {
            try {
                process(entry);
            } catch (const std::exception&) {
                LogFailure("critical", failure);
            }
        } else if (!deleteOthers) {
            continue;
        }
        // A failed deletion is dropped silently; the entry is then still in the inbox and the next
        // pass meets it again.
        try {
            if (entry.IsDirectory())
                ForceDeleteRecursive(entry);
            else
                ForceNonexistence(entry);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

bool TestConnectivityURL(const URL& url, const HTTPRequester& requester)
{
    try {
        const HTTPRequestOptions options;
        // Status 200 is required: any other status throws.
        requester.Get(url, false, HTTPHeaders(), options);
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << U8("ConnectionRequest to ") << url.UTextWithFragment()
                                                  << U8(". Response Headers are \n");
        return true;
    } catch (const std::exception&) {
        LogFailure("debug", "Exception testing connectivity: ");
        return false;
    }
}

bool CheckConnectivity(GatherOptionsManager& options, const HTTPRequester& requester)
{
    // Example: both sources enabled, no mirror address, internet probe answered: 1 + 8 + 16 = 25,
    // and 25 & 20 is not 0, so the result is true. With 1 + 2 + 8 = 11 no probe answered and it is
    // false.
    uint32_t result = 0;
    if (options.DownloadFromParent()) {
        result |= 1;
        const CopiedURLPath mirror = options.GetDownloadMirrorUrl();
        const UStringRef<UTF8> text = mirror.UText();
        if (!text.IsEmpty()) {
            result |= 2;
            AutoUString<UTF8> probe = MakeUString(text);
            const char last = static_cast<char>(text.end()[-1]);
            // An address ending in "/dl" becomes "/dl/ConnectivityTest"; one already ending in a
            // slash or backslash gets no second separator. Reading end()[-1] needs the emptiness
            // test above.
            if (last != '/' && last != '\\') probe += U8("/");
            probe += U8("ConnectivityTest");
            if (TestConnectivityURL(URL(probe.Ref()), requester)) result |= 4;
        }
    }
    if (options.DownloadFromInternet()) {
        result |= 8;
        const CopiedUString<UTF8> internet = options.GetConnectivityTestInternetUrl();
        if (!internet.Ref().IsEmpty() && TestConnectivityURL(URL(internet.Ref()), requester)) result |= 16;
    }
    options.SetConnectivityTestResult(result);
    return (result & (4 | 16)) != 0;
}

void GatherMain(GatherOptionsManager& options, const UnixPlatform::Event& stop, GatherLoopWork& work,
                const HTTPRequester& requester)
{
    SetThreadName("GatherMain");
    ThreadGroup gathers;
    FileLocation inbox;
    Guarded("Exception taking the mirror inbox: ", [&] { inbox = options.GetInboxLocation(); });
    bool connected = false;
    Guarded("Exception in CheckConnectivity test: ", [&] { connected = CheckConnectivity(options, requester); });
    Stopwatch sinceTest;
    sinceTest.Start();

    while (!UnixPlatform::WaitForSingleEvent(stop, TimeInterval(0))) {
        Guarded("Exception launching ProcessSiteGatherRequest thread: ",
                [&] { work.ProcessOneSiteGatherRequest(gathers); });
        Guarded("Exception in archive_* processing loop: ", [&] {
            InboxLoop(inbox, U8("archive_*"), false, "Failed to process archive_* file: ",
                      [&](const FileLocation& file) { work.ProcessMirrorArchive(file); });
        });
        // Messages are received between marking and sweeping, so what a plug-in left in the inbox
        // is taken in before SweepDeadPlugins runs.
        Guarded("Exception in MarkDeadPlugins: ", [&] { work.MarkDeadPlugins(); });
        Guarded("Exception in plugin_* processing loop: ", [&] {
            InboxLoop(inbox, U8("plugin_*"), true, "Failed to process plugin_* file: ",
                      [&](const FileLocation& file) { work.ReceivePluginMessage(file); });
        });
        Guarded("Exception in SweepDeadPlugins: ", [&] { work.SweepDeadPlugins(); });
        Guarded("Exception in ServiceDownloadManager::DoWork: ", [&] { work.DoDownloadWork(); });
        Guarded("Exception in CheckConnectivity test: ", [&] {
            const TimeInterval interval = connected ? options.GetConnectivityTestSuccessInterval()
                                                    : options.GetConnectivityTestFailureInterval();
            // An interval of 0 turns the repeated test off; the one before the loop has still run.
            if (interval.Microseconds() == 0) return;
            if (sinceTest.ElapsedTime().Microseconds() > interval.Microseconds()) {
                // If the check throws, the stopwatch is not restarted and `connected` keeps its
                // value, so the test is due again on the next pass.
                connected = CheckConnectivity(options, requester);
                sinceTest.Reset();
                sinceTest.Start();
            }
        });
        // Three seconds stand when reading the options or the download count throws.
        TimeInterval delay = TimeInterval(3 * TimeInterval::Second());
        Guarded("Exception choosing the gather loop delay: ", [&] {
            delay = work.DownloadsInProgress() > 0 ? options.GetGatherMainActiveLoopDelay()
                                                   : options.GetGatherMainInactiveLoopDelay();
        });
        // Downloads asked for, answered by the parent or finished are taken up when they arrive: a file ready
        // above comes down the tree without waiting a delay at every level.
        const UnixPlatform::Event* downloads = nullptr;
        Guarded("Exception choosing the gather loop delay: ", [&] { downloads = work.DownloadWorkWaiting(); });
        if (downloads != nullptr)
            UnixPlatform::WaitForTwoEvents(stop, *downloads, delay);
        else
            UnixPlatform::WaitForSingleEvent(stop, delay);
    }
    gathers.JoinAll();
}
