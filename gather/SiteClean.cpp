// The removal of sites nobody below asks for any more, called by the relay's periodic site clean.

#include <map>
#include <string>
#include <vector>

#include "core/AsciiNumerals.h"
#include "gather/GatherClock.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/MirrorFolders.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileLoop.h"
#include "platform/FileOperations.h"
#include "text/EncodingCast.h"
#include "text/MakeUString.h"
#include "text/StringAlgorithms.h"
#include "text/time/TimeText.h"

namespace {

constexpr int64_t cDayMicroseconds = 86400000000LL;

void Debug(const UStringRef<UTF8>& text)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << text;
}

void Critical(const UStringRef<UTF8>& text)
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << text;
}

AutoUString<UTF8> Decimal(uint32_t value) { return MakeUString(EncodingCast<UTF8>(ConstData(MakeAsciiDecimalNumeral(value)))); }

bool Contains(const UStringRef<UTF8>& text, const char* part)
{
    // The length excludes the terminating null, so just the visible characters are searched for.
    return EncodingCast<ConstData>(text).Contains(ConstData(part, std::char_traits<char>::length(part)));
}

// "trennavarmirror_{siteid}_*" or "manymirror_{siteid}_*": the "_" after the ID keeps site 1 from site 12.
AutoUString<UTF8> FolderPattern(uint32_t siteID, const SiteGatherStatus& status)
{
    // The prefix follows the committed path: a path without "trennavarmirror" in it, an empty one
    // included, gives the many-version pattern. Site 12 with a single-version path gives
    // "trennavarmirror_12_*", which covers all its versions.
    AutoUString<UTF8> pattern = MakeUString(Contains(status.committedLocation.PathRef(), "trennavarmirror")
                                                ? MirrorDirectoryPrefix()
                                                : ManyMirrorDirectoryPrefix());
    pattern += Decimal(siteID);
    pattern += U8("_*");
    return pattern;
}

}  // namespace

// Works in two phases. Under the state's lock it picks the sites, drops their status and saves the
// state; the folders are erased afterwards without the lock, so slow deletions don't hold up other
// users of the state. If the first phase fails as a whole, it returns before any folder is
// touched.
void GatherState::CleanNonGatheredSites(unsigned int days)
{
    std::map<uint32_t, SiteGatherStatus> removed;
    try {
        AccessLocker hold(m_lock);
        // The days are widened to 64 bits before multiplying: 30 days are 2,592,000,000,000
        // microseconds, far beyond 32 bits.
        const Instant cutOff = GatherNow() - TimeInterval(static_cast<int64_t>(days) * cDayMicroseconds);
        for (const auto& site : m_sites) {
            const SiteGatherStatus& status = site.second;
            Debug(U8("RelaySiteClean Site ID: ") + Decimal(site.first));
            Debug(U8("RelaySiteClean Site folder: ") + status.committedLocation.PathRef());
            Debug(status.expectedQueryFailed ? U8("RelaySiteClean Site failing polling: 1")
                                             : U8("RelaySiteClean Site failing polling: 0"));
            Debug(U8("RelaySiteClean Site last requested gather: ") +
                  EncodingCast<UTF8>(ConstData(TimeToText(status.lastRequestedTime, TimeZone::Local()))));
            // Both conditions must hold. A site whose polling works stays however long ago it was
            // requested, and a request exactly at the cut-off still keeps its site.
            if (status.expectedQueryFailed && status.lastRequestedTime < cutOff) {
                Debug(U8("RelaySiteClean Marked for remove: ") + m_map.GetURLDisplayString(site.first));
                // The status is copied because the folder pattern needs its committed location
                // after RemoveStatus. Collecting first also keeps m_sites unchanged while it is
                // iterated.
                removed.emplace(site.first, status);
            }
        }
        for (const auto& site : removed) {
            // A site the number map no longer knows has lost its status all the same; its folders still go.
            try {
                RemoveStatus(site.first);
            } catch (...) {
                Critical(U8("RelaySiteClean: could not remove site ") + Decimal(site.first) + U8(": ") +
                         MakeDiagnosticMessage());
            }
        }
        // Saved before any folder goes: if the write throws, the catch below returns and the
        // folders stay.
        WriteToDisk();
    } catch (...) {
        Critical(MakeDiagnosticMessage());
        return;
    }

    const FileLocation content = m_options.GetContentLocation();
    for (const auto& site : removed) {
        try {
            const AutoUString<UTF8> pattern = FolderPattern(site.first, site.second);
            Debug(U8("RelaySiteClean delete pattern: ") + pattern);
            std::vector<FileLocation> matching;
            // The matches are gathered before anything is deleted, so the directory doesn't change
            // under the running loop.
            for (FileLoop loop(content, pattern.Ref(), true); loop.Unfinished(); ++loop)
                matching.push_back(loop->Location());
            for (const FileLocation& folder : matching) {
                Debug(U8("RelaySiteClean task: Erasing ") + folder.PathRef());
                // Nothing refers to these folders any more: one left behind now would never be looked for again.
                try {
                    DeleteRecursive(folder);
                } catch (...) {
                    Critical(U8("RelaySiteClean: could not erase ") + folder.PathRef() + U8(": ") +
                             MakeDiagnosticMessage());
                }
            }
        } catch (...) {
            Critical(MakeDiagnosticMessage());
        }
    }
}
