/*
 * Supplies the settings and the time that download code asks for, so that a test controls both.
 * TestDownloadSettings owns a temporary directory: the constructor creates it, the file locations
 * lie below it and the destructor removes it, so the object has to outlive whatever still uses
 * files there. The limits are public fields that the getters read at each call, so a change shows
 * at the next question. ManualClock stands still until a test moves it, which lets tests hit an
 * age limit to the second. FixtureText and FixtureString carry text between std::string and the
 * UTF-8 string types.
 */
#pragma once

// A download settings provider whose folders lie in a fresh temporary directory (removed afterwards), with
// the retry limit and interval and the cache limits set by the test, and a clock the test sets. Header only,
// so that the tests of the layers above can use it too.

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "download/DownloadClock.h"
#include "download/DownloadSettingsProvider.h"

namespace downloadtest {

// The result is built from pointers into text's buffer. A caller that passes a temporary string
// has to use the result within the same full expression, as the temporary ends there.
inline UStringRef<UTF8> FixtureText(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

// Copies by length, so no terminating zero is needed and a zero byte inside the text is kept.
inline std::string FixtureString(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

class ManualClock : public DownloadClock {
public:
    // An Instant counts microseconds, so the start is second 1800000000 exactly. The LL matters:
    // the product, 1.8e15, doesn't fit a 32-bit int.
    explicit ManualClock(Instant start = Instant(1800000000LL * 1000000)) : now(start) {}
    Instant Now() const override { return now; }
    void Advance(TimeInterval by) { now += by; }
    // Takes an earlier time as well, so a test can also turn the clock back.
    void Set(Instant at) { now = at; }

private:
    Instant now;
};

class TestDownloadSettings : public DownloadSettingsProvider {
public:
    TestDownloadSettings();
    ~TestDownloadSettings() override;
    // A copy would hold the same root, and whichever of the two was destroyed first would delete
    // the directory under the other.
    TestDownloadSettings(const TestDownloadSettings&) = delete;
    TestDownloadSettings& operator=(const TestDownloadSettings&) = delete;

    const std::string& Root() const { return root; }
    std::string Path(const std::string& name) const { return root + "/" + name; }

    FileLocation DownloadStateLocation() const override;
    FileLocation DownloadPluginDatabaseLocation() const override;
    FileLocation DownloadCacheDatabaseLocation() const override;
    FileLocation DownloadCacheLocation() const override;
    FileLocation DownloadContentLocation() const override;
    FileLocation DownloadURLLocation() const override;
    FileLocation DownloadProgressLocation() const override;
    FileLocation DownloadWhitelistLocation() const override;
    FileLocation ProgressFileLocation(const DownloadRequestTarget& target) const override;
    CopiedURLPath BaseDownloadURLPath() const override;
    CopiedURLPath HashURLPath(const OpenSSLHashValue& hash) const override;
    CopiedURLPath URLRequestURLPath(ActionID action) const override;
    uint32_t RetryLimit() const override { return retryLimit; }
    TimeInterval RetryInterval() const override { return retryInterval; }
    uint32_t MaxDownloadJobs() const override { return maxJobs; }
    uint64_t CacheLimitBytes() const override { return cacheLimit; }
    TimeInterval CacheMinAge() const override { return cacheMinAge; }
    TimeInterval CacheCleanInterval() const override { return cacheCleanInterval; }
    bool UseDownloadService() const override { return true; }
    bool UseURLMon() const override { return false; }
    bool DownloadFromParent() const override { return fromParent; }
    bool DownloadFromInternet() const override { return fromInternet; }
    TimeInterval InactivityTimeout() const override { return 30 * TimeInterval::Second(); }
    HTTPThrottleSettings ThrottleSettings() const override { return HTTPThrottleSettings(); }

    // With a limit of 3 a failed download with a retry count of 2 is still picked again, and one
    // with a count of 3 is not.
    uint32_t retryLimit = 3;
    // A failed row becomes due when it is exactly this old: 600 seconds count, 599 do not.
    TimeInterval retryInterval = 600 * TimeInterval::Second();
    uint32_t maxJobs = 2;
    uint64_t cacheLimit = 1024 * 1024;
    TimeInterval cacheMinAge = 86400 * TimeInterval::Second();
    TimeInterval cacheCleanInterval = 3600 * TimeInterval::Second();
    bool fromParent = true;
    bool fromInternet = true;

private:
    FileLocation Loc(const std::string& name) const;
    // Set once by the constructor, without a trailing slash; Path adds the separator.
    std::string root;
};


inline TestDownloadSettings::TestDownloadSettings()
{
    // Memory-backed when the machine has it: every status write syncs the file.
    char shm[] = "/dev/shm/kivdownload.XXXXXX";
    char tmp[] = "/tmp/kivdownload.XXXXXX";
    const char* made = ::mkdtemp(shm);
    if (made == nullptr)
        made = ::mkdtemp(tmp);
    // Reached with a null pointer only when both places refused. The constructor then throws, the
    // destructor doesn't run and there is no directory to remove.
    if (made == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = made;
}

inline TestDownloadSettings::~TestDownloadSettings()
{
    // The quotes keep the shell from splitting the path. root is one of the two fixed prefixes
    // plus six characters from mkdtemp, so it holds no quote itself.
    const std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) {
        // Left behind in /tmp; nothing a destructor can do.
    }
}

inline FileLocation TestDownloadSettings::Loc(const std::string& name) const { return FileLocation(FixtureText(Path(name))); }

inline FileLocation TestDownloadSettings::DownloadStateLocation() const { return Loc("state/DownloadState.db"); }
inline FileLocation TestDownloadSettings::DownloadPluginDatabaseLocation() const { return Loc("state/DownloadPlugins.db"); }
inline FileLocation TestDownloadSettings::DownloadCacheDatabaseLocation() const { return Loc("state/DownloadCache.db"); }
inline FileLocation TestDownloadSettings::DownloadCacheLocation() const { return Loc("downloads/sha1"); }
inline FileLocation TestDownloadSettings::DownloadContentLocation() const { return Loc("downloads"); }
inline FileLocation TestDownloadSettings::DownloadURLLocation() const { return Loc("downloads/ActionURLs"); }
inline FileLocation TestDownloadSettings::DownloadProgressLocation() const { return Loc("ActiveDownloads"); }
inline FileLocation TestDownloadSettings::DownloadWhitelistLocation() const { return Loc("DownloadWhitelist.txt"); }

inline FileLocation TestDownloadSettings::ProgressFileLocation(const DownloadRequestTarget& target) const
{
    std::string name;
    if (target.IsURLRequest())
        name = "urlrequest_" + std::to_string(target.GetActionID().Value());
    else if (target.IsIndexed())
        name = "indexed_" + std::to_string(target.GetActionID().Value()) + "_" +
               std::to_string(target.GetIndex().Value());
    else if (target.IsDynamic())
        name = "dynamic_" + target.GetHashes().front().AsHexString();
    else
        throw NotADownloadRequestTarget();
    return Loc("ActiveDownloads/" + name);
}

inline CopiedURLPath TestDownloadSettings::BaseDownloadURLPath() const { return CopiedURLPath(U8("/qvmirror/downloads")); }

inline CopiedURLPath TestDownloadSettings::HashURLPath(const OpenSSLHashValue& hash) const
{
    // The algorithm name is a path part of its own, so digests of different algorithms can't
    // collide.
    return CopiedURLPath(FixtureText("/qvmirror/downloads/" + FixtureString(hash.GetAlgorithmName().Ref()) + "/" + hash.AsHexString()));
}

inline CopiedURLPath TestDownloadSettings::URLRequestURLPath(ActionID action) const
{
    return CopiedURLPath(FixtureText("/qvmirror/downloads/ActionURLs/dl_" + std::to_string(action)));
}

}  // namespace downloadtest
