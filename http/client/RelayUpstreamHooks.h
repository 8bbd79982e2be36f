#pragma once

// What the parent requester needs of the subsystems built above it, declared here and supplied by the relay
// when it starts (the relay body wires the real objects; tests use doubles): the download throttle of the
// gather options, the queue of notifications pushed by the parent, and the deployment masthead's TLS 1.2
// requirement. And what it tells them: that the parent answers again, for the roads that wait on it.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "logging/RepeatedFailureLine.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

// Its values are settings: a requester keeps them while the settings store's generation stands (KeptAtGeneration).
class DownloadThrottleSource {
public:
    virtual ~DownloadThrottleSource() = default;
    virtual uint64_t GetDownloadLimitBytesPerSecond() const = 0;  // 0: no limit
    virtual CopiedUString<UTF8> GetThrottleGroup() const = 0;
    virtual bool GetDynamicThrottleEnabled() const = 0;
    virtual uint64_t GetDynamicThrottleMaxBytesPerSecond() const = 0;
    virtual uint64_t GetDynamicThrottleMinBytesPerSecond() const = 0;
    virtual uint32_t GetDynamicThrottlePercentage() const = 0;
};

// The incoming notification queue as the persistent connection feeds it.
class IncomingNotificationSink {
public:
    virtual ~IncomingNotificationSink() = default;
    // One notification pushed by the parent: its JSON text, already inflated. Throws when it is refused
    // (bad JSON included); the caller logs that and goes on.
    virtual void QueueNotification(const UStringRef<UTF8>& json) = 0;
};

// Whether the deployment masthead requires TLS 1.2; false until the relay installs its answer.
using DeploymentRequiresTLS12Hook = bool (*)();
DeploymentRequiresTLS12Hook SetDeploymentRequiresTLS12Hook(DeploymentRequiresTLS12Hook hook);
bool DeploymentRequiresTLS12();

// The notification port of the local "ProxyAgent" component: its PortOverride when not 0, else the relay's
// HTTP port plus 3.
uint32_t GetProxyPortNumber();
// The local client's parent relay URL (Relay / Control / Server1) as stored, empty when it is not set; the
// settings files are not re-read (registration/ParentURLs.h has the URL form that re-reads them first).
CopiedUString<UTF8> ReadLocalClientParentURLText();
// The settings reads the two above have made in this process: each is kept while the settings store's generation
// stands (see KeptAtGeneration).
uint64_t UpstreamSettingsReads();

// Told when the parent answers a request again after a road could not reach it (AwaitParentAnswer): a road
// that waits on the parent asks again at once rather than after its own delay. Called on the thread of the
// request that got the answer, with no lock of the caller's held: a listener only takes note and wakes its
// own work.
class ParentAnswerListener {
public:
    virtual ~ParentAnswerListener() = default;
    virtual void ParentAnswered() = 0;
};
// A listener is added for as long as it lives; removing it waits for a call to it in progress.
void AddParentAnswerListener(ParentAnswerListener& listener);
void RemoveParentAnswerListener(ParentAnswerListener& listener);
// A road could not reach the parent: the next answer of the parent is told to the listeners, once.
void AwaitParentAnswer();
// The parent answered a request (any status). Cheap when no road waits: the parent requester calls it after
// every answer of the parent.
void NoteParentAnswered();

// One road to the parent (reports, downloads, uploads, gathers) saying that the parent fails it: the failure logged at
// "critical" at once, the same one again at most every 10 minutes while it repeats (RepeatedFailureLine), and
// shown on the diagnostics page until the road's next success. The line names the road's parent setting, so
// that the reader knows what to check. Safe from any thread; a road lives from start-up to shut-down.
class ParentRoad {
public:
    struct Failing {
        std::string road;  // "Reports", "Downloads", "Uploads"
        std::string line;  // the last failure's line
        Instant since;     // the first failure of the run
        uint64_t failures; // of the run
    };

    explicit ParentRoad(std::string road);
    ~ParentRoad();
    ParentRoad(const ParentRoad&) = delete;
    ParentRoad& operator=(const ParentRoad&) = delete;

    // key tells failures apart (a libcurl code, a status, the URL); the line says what failed and which
    // setting names the parent. Returns whether the line was logged now.
    bool Failed(const std::string& key, const std::string& line, Instant now);
    // The same for a road whose failures its own lines say: shown on the page, not logged here.
    void FailedSaidElsewhere(const std::string& line, Instant now);
    // The parent answered: the road is no longer shown, and its next failure is said at once.
    void Succeeded();

    // The roads whose last attempt failed, in the order they were made.
    static std::vector<Failing> FailingRoads();

private:
    const std::string m_road;
    mutable std::mutex m_mutex;
    RepeatedFailureLine m_line{600 * TimeInterval::Second()};
    bool m_failing = false;
    std::string m_last;
    Instant m_since;
    uint64_t m_failures = 0;
};

// Called in a handler: whether the failure caught is the parent not answering (refused, time-out, reset,
// nothing received: a libcurl error), as against an answer of the parent's (a status, an unreadable body), a
// stop or a failure of the caller's own (a write refused by its receiver).
bool CaughtFailureIsNoAnswer();
// Called in a handler: what tells one parent failure from another for a repeated line ("status 503", "curl 7":
// a time-out and a refused connection are two; not the text, which may name the milliseconds a connect took),
// empty when the failure is not the parent's (neither a status nor a libcurl error).
std::string CaughtParentFailureKey();
