#pragma once
// The served end of posted reports and fast-query results ("PostResults" and
// "cgi-bin/qvtrennavar/PostResults.exe"). Each POST is checked (the relay's own client while posting to the
// parent fails, the method, the forwarding buffer's overload for reports), copied raw when configured, and
// passed through the result processor into a writer: reports into numbered files of the buffer directories,
// fast results (content type "application/x-tavrix-itclient-query") into the in-memory fast-result collection.
// The plug-in owns the posted-results configuration and the two forwarder threads, which run until the stop
// event is set; its destructor sets it and joins them.
//
// The fast-result writer and forwarder live in plugins/, above this directory: the relay hands them in
// through FastResultsParts when it starts.

#include <cstdint>
#include <memory>

#include "core/MutexGuarded.h"
#include "core/DataReceiver.h"
#include "http/client/HTTPRequester.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "results/BufferDirCounter.h"
#include "results/PostResultsConfiguration.h"
#include "results/PostResultsForwarder.h"
#include "results/PostResultsWriter.h"

class FastResultsParts {
public:
    virtual ~FastResultsParts() = default;
    // bodyBytes: the post's declared length, which the writer may reserve before reading it.
    virtual std::unique_ptr<PostResultsWriter> MakeWriter(uint64_t bodyBytes) = 0;
    virtual std::unique_ptr<PostResultsForwarder> MakeForwarder(PostResultsFileLocations& locations,
                                                                const PostResultsForwardingSettings& settings,
                                                                const UnixPlatform::Event& stop,
                                                                MutexGuarded<bool>& failed,
                                                                const HTTPRequester& requester) = 0;
};

class PostResultsPlugIn : public HTTPPlugIn {
public:
    // Makes the directories, empties the temporary directory and starts both forwarders, which run until the
    // stop event is set; the destructor sets it.
    PostResultsPlugIn(BufferDirCounter& reportCounter, BufferDirCounter& fastCounter, UnixPlatform::Event& stop,
                      const HTTPRequester& requester, std::unique_ptr<PostResultsConfiguration> configuration,
                      FastResultsParts& fastParts);
    // The same with the configuration built here, over the gather options' buffer directories, once the paths
    // are added and before any directory is made; a failure to build it leaves the constructor.
    PostResultsPlugIn(BufferDirCounter& reportCounter, BufferDirCounter& fastCounter, UnixPlatform::Event& stop,
                      const HTTPRequester& requester, const GatherOptionsManager& gatherOptions,
                      FastResultsParts& fastParts);
    ~PostResultsPlugIn() override;

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    // A fast result reserves its declared length before it reads and is refused at once past the limit: it is
    // read as it comes.
    bool LoopReadsBody(const HTTPRequestParameters& request) const override;
    void ProcessRequest(HTTPPlugInInterface& channel, DataReceiver& rawCopy, bool fast);
    using HTTPPlugIn::ProcessRequest;

    bool IsOverloaded() const;
    bool IsFastQueueOverloaded() const;

    PostResultsConfiguration& Configuration() { return *m_configuration; }
    // Either forwarder's last attempt failed.
    bool ParentPostFailed() const;

private:
    // Makes the directories, empties the temporary directory and starts both forwarders.
    void Start(const HTTPRequester& requester);

    UnixPlatform::Event& m_stop;
    std::unique_ptr<PostResultsConfiguration> m_configuration;
    BufferDirCounter& m_reportCounter;
    BufferDirCounter& m_fastCounter;
    FastResultsParts& m_fastParts;
    // One flag per forwarder: an idle attempt of one (nothing to post) must not hide the other's failure.
    mutable MutexGuarded<bool> m_parentPostFailed{false};
    mutable MutexGuarded<bool> m_fastPostFailed{false};
    std::unique_ptr<PostResultsForwarder> m_reportForwarder;
    AutoThread m_reportThread;
    std::unique_ptr<PostResultsForwarder> m_fastForwarder;
    AutoThread m_fastThread;
};
