#include "results/PostResultsPlugIn.h"

#include <string>

#include "core/NoMoreData.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPResponseReceiver.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/FileOperations.h"
#include "platform/FileReading.h"
#include "platform/FileReplacingDataSink.h"
#include "results/PostResultsCollectionDirectoryWriter.h"
#include "results/PostResultsProcessor.h"
#include "results/PostResultsTemporaryFiles.h"

namespace {

const char fastResultContentType[] = "application/x-tavrix-itclient-query";

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

void MakeDirectory(const FileLocation& directory)
{
    ForceDirectoryExistence(directory, DirectoryCreatingInfo{postResultsDirectoryMode});
}

// Ends the receiver however the request leaves; a failure of that end is ignored.
class EndGuard {
public:
    explicit EndGuard(DataReceiver& receiver) : m_receiver(receiver) { m_receiver.Start(); }
    ~EndGuard()
    {
        try {
            m_receiver.ReceiveEnd();
        } catch (...) {
        }
    }
    EndGuard(const EndGuard&) = delete;
    EndGuard& operator=(const EndGuard&) = delete;

private:
    DataReceiver& m_receiver;
};

// The body of every 500 of a failed report: the failure's own text would show the client this relay's paths
// or the names of its classes; the log and the request's error record carry it.
const char cClientErrorText[] = "PostResults error: the report could not be stored.";

}  // namespace

PostResultsPlugIn::PostResultsPlugIn(BufferDirCounter& reportCounter, BufferDirCounter& fastCounter,
                                     UnixPlatform::Event& stop, const HTTPRequester& requester,
                                     std::unique_ptr<PostResultsConfiguration> configuration,
                                     FastResultsParts& fastParts)
    : HTTPPlugIn(U8("PostResults"), ThreadPerRequest),
      m_stop(stop),
      m_configuration(std::move(configuration)),
      m_reportCounter(reportCounter),
      m_fastCounter(fastCounter),
      m_fastParts(fastParts)
{
    AddPath(U8("cgi-bin/qvtrennavar/PostResults.exe"));
    Start(requester);
}

PostResultsPlugIn::PostResultsPlugIn(BufferDirCounter& reportCounter, BufferDirCounter& fastCounter,
                                     UnixPlatform::Event& stop, const HTTPRequester& requester,
                                     const GatherOptionsManager& gatherOptions, FastResultsParts& fastParts)
    : HTTPPlugIn(U8("PostResults"), ThreadPerRequest),
      m_stop(stop),
      m_reportCounter(reportCounter),
      m_fastCounter(fastCounter),
      m_fastParts(fastParts)
{
    AddPath(U8("cgi-bin/qvtrennavar/PostResults.exe"));
    m_configuration = std::make_unique<PostResultsConfiguration>(gatherOptions);
    Start(requester);
}

void PostResultsPlugIn::Start(const HTTPRequester& requester)
{
    PostResultsConfiguration& configurationRef = *m_configuration;
    MakeDirectory(configurationRef.NormalCollectionDirectory());
    MakeDirectory(configurationRef.FastCollectionDirectory());
    MakeDirectory(configurationRef.TemporaryDirectory());
    // Temporary files of requests cut short by the last stop.
    ForceDeleteContents(configurationRef.TemporaryDirectory());
    SpareReportFiles::Forget(configurationRef.TemporaryDirectory());
    // The carbon-copy directories are made by the configuration as it checks them.
    configurationRef.NormalInputCarbonCopyDirectory();
    configurationRef.FastInputCarbonCopyDirectory();
    configurationRef.NormalRawCarbonCopyDirectory();
    configurationRef.FastRawCarbonCopyDirectory();
    MakeDirectory(configurationRef.ForwardingDirectory());
    m_reportForwarder = std::make_unique<PostResultsForwarder>(configurationRef, configurationRef, m_stop,
                                                               m_parentPostFailed, requester);
    m_fastForwarder = m_fastParts.MakeForwarder(configurationRef, configurationRef, m_stop, m_fastPostFailed,
                                                requester);
    m_reportThread = AutoThread::CreateThread(*m_reportForwarder);
    m_fastThread = AutoThread::CreateThread(*m_fastForwarder);
}

PostResultsPlugIn::~PostResultsPlugIn()
{
    UnixPlatform::SetEvent(m_stop);
    m_fastThread = AutoThread();
    m_fastForwarder.reset();
    m_reportThread = AutoThread();
    m_reportForwarder.reset();
}

bool PostResultsPlugIn::ParentPostFailed() const
{
    return *m_parentPostFailed.Acquire() || *m_fastPostFailed.Acquire();
}

bool PostResultsPlugIn::IsOverloaded() const
{
    return m_reportCounter.IsOverloaded(m_configuration->ForwardingDirectory(),
                                        m_configuration->GetBufferDirectoryMaxCount(),
                                        m_configuration->GetBufferDirectoryMaxSize());
}

bool PostResultsPlugIn::LoopReadsBody(const HTTPRequestParameters& request) const
{
    return request.headers.ValueOrEmpty(U8("content-type")) != U8(fastResultContentType);
}

bool PostResultsPlugIn::IsFastQueueOverloaded() const
{
    return m_fastCounter.IsOverloaded(m_configuration->FastCollectionDirectory(),
                                      m_configuration->GetFastBufferDirectoryMaxCount(),
                                      m_configuration->GetFastBufferDirectoryMaxSize());
}

void PostResultsPlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    const HTTPRequestPtr request = channel->Parameters();
    if (ParentPostFailed() && channel->GetClientIPAddress().isLoopbackAddress()) {
        StartReceiveAndEnd(channel->Response(),
                           ClientHTTPResponse(500, U8("Local client rejected because of failure to post to parent.")));
        return;
    }
    if (request->method != HTTPMethod::POST) {
        StartReceiveAndEnd(channel->Response(), ClientHTTPResponse(405, U8("Only HTTP POSTs are allowed.")));
        return;
    }
    const bool fast = request->headers.ValueOrEmpty(U8("content-type")) == U8(fastResultContentType);
    if (!fast && IsOverloaded()) {
        StartReceiveAndEnd(channel->Response(),
                           ClientHTTPResponse(503, U8("Overloaded buffer directory. Try again later.")));
        return;
    }
    channel->SetPluginTimeout(m_configuration->PlugInTimeout());

    NullOr<FileLocation> rawFile;
    try {
        rawFile = fast ? m_configuration->NextFastRawCarbonDirectoryFile()
                       : m_configuration->NextNormalRawCarbonDirectoryFile();
        FileReplacingDataSink rawSink;
        DataReceiver& rawCopy = rawFile.IsNull()
                                    ? DataReceiver::Ignore()
                                    : rawSink(rawFile.Value(), m_configuration->TemporaryDirectory().Child(U8("tavrix")));
        ProcessRequest(*channel, rawCopy, fast);
    } catch (...) {
        const std::string diagnostic = Text(MakeDiagnosticMessage().Ref());
        std::string body;
        HTTP::StatusCode status = 500;
        try {
            throw;
        } catch (const FastResultTooLarge&) {
            status = 413;
            body = "Fast result larger than the memory limit of fast results.";
        } catch (...) {
            body = cClientErrorText;
        }
        try {
            PostResultsConfiguration::InvalidateCarbonCopy();
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8("")) << "PostResults error: " << Ref(diagnostic);
            channel->LogError(U8("PostResults: "), Ref(diagnostic));
            if (!rawFile.IsNull()) channel->LogError(U8("PostResults: "), rawFile.Value().PathRef());
            if (!channel->ResponseStarted()) StartReceiveAndEnd(channel->Response(), ClientHTTPResponse(status, Ref(body)));
        } catch (...) {
        }
    }
}

void PostResultsPlugIn::ProcessRequest(HTTPPlugInInterface& channel, DataReceiver& rawCopy, bool fast)
{
    const std::vector<EncryptionCredentials> credentials = m_configuration->DecryptionRecipients();
    PostResultsProcessor processor(*m_configuration, credentials);
    {
        // The raw copy is kept also when processing fails, with the bytes read until then.
        EndGuard rawCopyGuard(rawCopy);
        CarbonCopyingReader reader;
        DataReader& body = reader(channel, rawCopy);
        std::unique_ptr<PostResultsWriter> writer =
            fast ? m_fastParts.MakeWriter(channel.GetContentLength()) : std::make_unique<PostResultsCollectionDirectoryWriter>(false);
        processor.Process(*writer, body);
    }
    StartReceiveAndEnd(channel.Response(), ClientHTTPResponse(200, U8("")));
}
