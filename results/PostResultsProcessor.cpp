#include "results/PostResultsProcessor.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/Buffer.h"
#include "core/NoMoreData.h"
#include "core/PushBackDataReader.h"
#include "crypto/PKCS7Decryptor.h"
#include "formats/CompressedFileSignature.h"
#include "formats/FormatError.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/ScopedTimer.h"
#include "results/EncryptedFileWriter.h"
#include "results/ResultArchiveReceiver.h"
#include "results/ResultArchiveSectionReader.h"
#include "results/ResultFileSignatures.h"
#include "site/CompressedFileReader.h"

namespace {

// Keeps a copy of what the decryption reads while it opens the envelope, so that content no key of ours
// opens can still go up whole: a parent may hold the key.
class RecordingReader : public DataReader {
public:
    static constexpr size_t limit = 1024 * 1024;

    explicit RecordingReader(DataReader& in) : m_in(in) {}
    void Reset() override { m_in.Reset(); m_recorded.clear(); m_complete = true; }
    bool Finished() const override { return m_in.Finished(); }
    bool Unfinished() const override { return m_in.Unfinished(); }
    using DataReader::operator>>;
    DataReader& operator>>(Buffer& out) override
    {
        unsigned char* before = out.Free().begin();
        m_in >> out;
        if (m_complete) {
            const size_t n = static_cast<size_t>(out.Free().begin() - before);
            if (m_recorded.size() + n > limit)
                m_complete = false, m_recorded.clear();
            else
                m_recorded.append(reinterpret_cast<const char*>(before), n);
        }
        return *this;
    }
    bool Complete() const { return m_complete; }
    const std::string& Recorded() const { return m_recorded; }

private:
    DataReader& m_in;
    std::string m_recorded;
    bool m_complete = true;
};

// The recorded bytes, then the rest of the input.
class ReplayReader : public DataReader {
public:
    ReplayReader(const std::string& head, DataReader& rest) : m_head(head), m_rest(rest) {}
    void Reset() override { m_rest.Reset(); m_position = 0; }
    bool Finished() const override { return m_position == m_head.size() && m_rest.Finished(); }
    using DataReader::operator>>;
    DataReader& operator>>(Buffer& out) override
    {
        if (m_position < m_head.size()) {
            const size_t room = static_cast<size_t>(out.Free().m_end - out.Free().begin());
            const size_t n = std::min(room, m_head.size() - m_position);
            out << ConstData(m_head.data() + m_position, n);
            m_position += n;
            return *this;
        }
        m_rest >> out;
        return *this;
    }

private:
    const std::string& m_head;
    DataReader& m_rest;
    size_t m_position = 0;
};

void LogDebug(const char* what, const UStringRef<UTF8>& detail)
{
    if (IsLogging(U8("debug")))
        LogStreamHandler(U8("debug"), U8("")) << what << detail;
}

} // namespace

void PostResultsProcessor::Process(PostResultsWriter& writer, DataReader& reader)
{
    if (m_depth >= maximumDepth)
        throw ResultNestingTooDeep();
    ++m_depth;
    struct Leave {
        unsigned& depth;
        ~Leave() { --depth; }
    } leave{m_depth};

    PushBackDataReader in(reader);
    unsigned char head[resultFileSignatureSize];
    in >> Data(head, sizeof head);
    const ConstData signature(head, sizeof head);
    in.PushBack(signature);

    if (signature == EncryptedFileSignature())
        ProcessEncryptedReport(writer, in);
    else if (signature == CompressedFileSignature())
        ProcessCompressedArchive(writer, in);
    else if (signature == UncompressedFileSignature()) {
        unsigned char skipped[resultFileSignatureSize + 4];
        in >> Data(skipped, sizeof skipped);
        ProcessPlainArchive(writer, in);
    } else if (signature.StartsWith(ResultArchiveReceiver::Separator()))
        ProcessPlainArchive(writer, in);
    else
        ProcessPlainReport(writer, in);
}

void PostResultsProcessor::ProcessPlainReport(PostResultsWriter& writer, DataReader& reader)
{
    WriteCollectionFile(writer, reader);
}

void PostResultsProcessor::ProcessCompressedArchive(PostResultsWriter& writer, DataReader& reader)
{
    WriteForwardingFile(writer, reader);
}

void PostResultsProcessor::ProcessPlainArchive(PostResultsWriter& writer, DataReader& reader)
{
    while (reader.Unfinished()) {
        ResultArchiveSectionReader section(reader);
        Process(writer, section);
    }
}

void PostResultsProcessor::ProcessEncryptedReport(PostResultsWriter& writer, DataReader& reader)
{
    if (m_credentials.empty()) {
        WriteForwardingFile(writer, reader);
        return;
    }
    ScopedTimer timer("ProcessEncryptedReport");
    RecordingReader recording(reader);
    EncryptedFileReader decryptor;
    std::unique_ptr<PushBackDataReader> plain;
    try {
        plain = std::make_unique<PushBackDataReader>(decryptor(m_credentials, recording));
        unsigned char head[resultFileSignatureSize];
        *plain >> Data(head, sizeof head);
        plain->PushBack(ConstData(head, sizeof head));
    } catch (...) {
        const char* prefix = "Received an encrypted report that cannot be decrypted: ";
        try {
            throw;
        } catch (const FormatError&) {
            LogDebug(prefix, U8("FormatError"));
        } catch (const NoMatchingRecipient&) {
            LogDebug(prefix, U8("NoMatchingRecipient"));
        } catch (...) {
            LogDebug(prefix, MakeDiagnosticMessage().Ref());
        }
        if (recording.Complete()) {
            ReplayReader whole(recording.Recorded(), reader);
            WriteForwardingFile(writer, whole);
        } else {
            ReadReader(reader, DataReceiver::Ignore());
        }
        return;
    }

    unsigned char head[resultFileSignatureSize];
    *plain >> Data(head, sizeof head);
    plain->PushBack(ConstData(head, sizeof head));
    if (ConstData(head, sizeof head) == CompressedFileSignature()) {
        try {
            CompressedFileReader inflated(*plain);
            Process(writer, inflated);
        } catch (...) {
            LogDebug("Received a compressed report that cannot be decompressed: ", MakeDiagnosticMessage().Ref());
            ReadReader(reader, DataReceiver::Ignore());
        }
        return;
    }
    Process(writer, *plain);
}

namespace {

// Reports run to megabytes and every piece costs a read and a write: pieces of 64 KiB, not 2 KiB.
constexpr size_t pieceBytes = 65536;

} // namespace

void PostResultsProcessor::WriteCollectionFile(PostResultsWriter& writer, DataReader& reader)
{
    ReadReader(reader, writer(m_locations, PostResultsWriter::CollectionQueue), pieceBytes);
}

void PostResultsProcessor::WriteForwardingFile(PostResultsWriter& writer, DataReader& reader)
{
    ReadReader(reader, writer(m_locations, PostResultsWriter::ForwardingQueue), pieceBytes);
}
