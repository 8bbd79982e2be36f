#include "mailbox/MailboxGather.h"

#include <set>
#include <string>

#include "core/DataReader.h"
#include "core/StringReceiver.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/X509Files.h"
#include "http/client/HTTP200ResponseReceiver.h"
#include "http/client/HTTPRequester.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxResponseFormat.h"
#include "mailbox/MailboxText.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileWriting.h"
#include "platform/Interruptor.h"
#include "platform/TemporaryFiles.h"
#include "platform/ZlibFilter.h"

namespace {

void Log(const UStringRef<UTF8>& category, const std::string& line)
{
    if (IsLogging(category))
        LogStreamHandler(category, U8("")) << line;
}

void Debug(const std::string& line) { Log(U8("debug"), line); }

bool Exists(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    return info.Set(location) == 0;
}

// Collects bytes, refusing to grow past the limit.
class BoundedStringReceiver : public DataReceiver {
public:
    BoundedStringReceiver(std::string& target, uint64_t limit) : m_target(target), m_limit(limit) {}
    using DataReceiver::Receive;
    void Start() override { m_target.clear(); }
    void Receive(ConstData data) override
    {
        if (data.Length() > m_limit - m_target.size())
            throw HTTPBodySizeLimitReached();
        m_target.append(reinterpret_cast<const char*>(data.begin()), data.Length());
    }
    void ReceiveEnd() override {}

private:
    std::string& m_target;
    uint64_t m_limit;
};

// Both receivers see every event.
class Tee : public DataReceiver {
public:
    Tee(DataReceiver& a, DataReceiver& b) : m_a(a), m_b(b) {}
    using DataReceiver::Receive;
    void Start() override { m_a.Start(), m_b.Start(); }
    void Receive(ConstData data) override { m_a.Receive(data), m_b.Receive(data); }
    void ReceiveEnd() override { m_a.ReceiveEnd(), m_b.ReceiveEnd(); }

private:
    DataReceiver& m_a;
    DataReceiver& m_b;
};

void Download(const URL& url, DataReceiver& body, const HTTPRequester& requester, const UnixPlatform::Event& stop)
{
    HTTP200ResponseReceiver receiver(body);
    const EventInterruptor interruptor(stop);
    requester.Get(url, receiver, HTTPHeaders(), interruptor, true, HTTPRequestOptions());
}

}  // namespace

MailboxResponse ProcessMailboxGather(const MailboxRequest& request, const URL& parent, const FileLocation& base,
                                     const HTTPRequester& requester, const UnixPlatform::Event& stop,
                                     bool verifyExisting)
{
    Debug("Mailbox gather: serializing request");
    const AutoUString<UTF8> json = WriteMailboxRequest(request);
    const std::string body = Compress(MailboxBytes(json.Ref()));
    HTTPHeaders headers;
    headers.Add(U8("Content-Encoding"), U8("deflate"));
    std::string collected;
    BoundedStringReceiver collect(collected, BodySizeLimit());
    HTTP200ResponseReceiver receiver(collect);
    const EventInterruptor interruptor(stop);

    Debug("Mailbox gather: sending request");
    requester.Post(MailboxRequestURL(parent), ConstData(body.data(), body.size()), receiver, headers, interruptor);
    Debug("Mailbox gather: received response");
    ConstDataReader reader(ConstData(collected.data(), collected.size()));
    MailboxResponse response = ReadMailboxResponse(reader);
    Debug("Mailbox gather: deserialized response");

    if (!response.files.empty()) {
        Debug("Mailbox gather: requesting missing files");
        for (const auto& [id, file] : response.files)
            GatherMailboxFile(file.sha1, parent, base, requester, stop, verifyExisting);
        Debug("Mailbox gather: gathered all files");
    }
    if (!response.computers.empty()) {
        Debug("Mailbox gather: requesting missing certificates");
        std::set<uint32_t> certificates;
        for (const MailboxComputer& c : response.computers)
            certificates.insert(c.certificate);
        for (uint32_t certificate : certificates)
            GatherMailboxCertificate(certificate, parent, base, requester, stop, verifyExisting);
        Debug("Mailbox gather: gathered all certificates");
    }
    return response;
}

void GatherMailboxFile(const OpenSSLHashValue& sha1, const URL& parent, const FileLocation& base,
                       const HTTPRequester& requester, const UnixPlatform::Event& stop, bool verifyExisting)
{
    const std::string hash = sha1.AsHexString();
    const FileLocation location = MailboxFileLocation(base, sha1);
    if (Exists(location)) {
        if (verifyExisting && !(HashFile(location, EVPDigests::SHA1(), 0) == sha1)) {
            Debug("Mailbox file " + hash + ": file is corrupted");
        } else {
            Debug("Mailbox file " + hash + ": file is already on disk");
            return;
        }
    }
    Debug("Mailbox file " + hash + ": downloading file from parent");
    TemporaryFile temporary;
    OpenSSLHashReceiver digest;
    FileDataSink sink;
    Tee tee(digest(EVPDigests::SHA1()), sink(temporary.Path(), 0));
    Download(MailboxFileURL(parent, sha1), tee, requester, stop);
    Debug("Mailbox file " + hash + ": download complete");
    if (!(digest.Value() == sha1)) {
        Log(U8("critical"), "Mailbox file " + hash + " download failed: sha1 of downloaded file (" +
                                digest.Value().AsHexString() + ") does not match");
        throw MailboxFileHashMismatch();
    }
    Debug("Mailbox file " + hash + ": sha1 verified");
    Debug("Mailbox file " + hash + ": moving file into cache");
    CreateDirectoryTree(location.Parent());
    temporary.CommitReplacing(location);
    Debug("Mailbox file " + hash + ": gather successful");
}

void GatherMailboxCertificate(uint32_t certificate, const URL& parent, const FileLocation& base,
                              const HTTPRequester& requester, const UnixPlatform::Event& stop, bool verifyExisting)
{
    const std::string number = std::to_string(certificate);
    const FileLocation location = MailboxCertificateLocation(base, certificate);
    if (Exists(location)) {
        if (verifyExisting && !IsValidX509File(location)) {
            Debug("Mailbox certificate " + number + ": file is corrupted");
        } else {
            Debug("Mailbox certificate " + number + ": file is already on disk");
            return;
        }
    }
    Debug("Mailbox certificate " + number + ": downloading file from parent");
    TemporaryFile temporary;
    FileDataSink sink;
    Download(MailboxCertificateURL(parent, certificate), sink(temporary.Path(), 0), requester, stop);
    Debug("Mailbox certificate " + number + ": download complete");
    // Every signed list of its computers would fail on it until a verifying run; keep what was there.
    if (!IsValidX509File(temporary)) {
        Log(U8("critical"), "Mailbox certificate " + number + " download failed: not a PEM certificate");
        throw MailboxCertificateUnreadable();
    }
    Debug("Mailbox certificate " + number + ": moving file into cache");
    CreateDirectoryTree(location.Parent());
    temporary.CommitReplacing(location);
    Debug("Mailbox certificate " + number + ": gather successful");
}
