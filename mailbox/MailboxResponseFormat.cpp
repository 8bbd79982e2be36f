#include "mailbox/MailboxResponseFormat.h"

#include "formats/DataSerialize.h"

namespace {

// The smallest encodings, by which a count is checked against the bytes left.
constexpr uint64_t kMinFileEntry = 8 + 8 + 4 + 4;
constexpr uint64_t kMinLegacyComputer = 8 + 1 + 8 + 4 + 4 + 4;
constexpr uint64_t kMinComputer = kMinLegacyComputer + 4;
constexpr uint64_t kMinReference = 8 + 4;
constexpr uint64_t kMinAttribute = 4 + 4;

uint32_t ReadCount(DataReader& in, uint64_t minimumEntry)
{
    uint32_t count = 0;
    DataSerialize(in, count);
    DataSerializeDetail::RequireAvailable(in, count * minimumEntry);
    return count;
}

// Grows with the elements read; the reservation is bounded.
template <class T, class Element = T>
void ReadList(DataReader& in, uint64_t minimumEntry, std::vector<T>& target)
{
    const uint32_t count = ReadCount(in, minimumEntry);
    std::vector<T> read;
    read.reserve(count < 1024 ? count : 1024);
    for (uint32_t i = 0; i < count; ++i) {
        Element element;
        DataSerialize(in, element);
        read.push_back(std::move(element));
    }
    target.swap(read);
}

void WriteCommon(ByteSink& out, const MailboxComputer& c)
{
    DataSerialize(out, c.computerID);
    DataSerialize(out, ConstManyVersionRef(c.version));
    DataSerialize(out, c.timestamp);
    DataSerialize(out, c.signature);
}

void WriteTail(ByteSink& out, const MailboxComputer& c)
{
    DataSerialize(out, c.certificate);
    DataSerializeDetail::WriteCount(out, c.files.size());
    for (const auto& reference : c.files)
        DataSerialize(out, reference);
}

void ReadCommon(DataReader& in, MailboxComputer& c)
{
    DataSerialize(in, c.computerID);
    DataSerialize(in, c.version);
    DataSerialize(in, c.timestamp);
    DataSerialize(in, c.signature);
}

void ReadTail(DataReader& in, MailboxComputer& c)
{
    DataSerialize(in, c.certificate);
    ReadList(in, kMinReference, c.files);
}

}  // namespace

void DataSerialize(ByteSink& out, const MailboxFileAttribute& attribute)
{
    DataSerialize(out, attribute.name);
    DataSerialize(out, attribute.value);
}

void DataSerialize(DataReader& in, MailboxFileAttribute& attribute)
{
    DataSerialize(in, attribute.name);
    DataSerialize(in, attribute.value);
}

void DataSerialize(ByteSink& out, const MailboxFile& file)
{
    DataSerialize(out, file.fileID);
    DataSerialize(out, file.sha1);
    DataSerializeDetail::WriteCount(out, file.attributes.size());
    for (const auto& attribute : file.attributes)
        DataSerialize(out, attribute);
}

void DataSerialize(DataReader& in, MailboxFile& file)
{
    DataSerialize(in, file.fileID);
    DataSerialize(in, file.sha1);
    ReadList(in, kMinAttribute, file.attributes);
}

void DataSerialize(ByteSink& out, const MailboxFileReference& reference)
{
    DataSerialize(out, reference.fileID);
    DataSerialize(out, reference.encryptedData);
}

void DataSerialize(DataReader& in, MailboxFileReference& reference)
{
    DataSerialize(in, reference.fileID);
    DataSerialize(in, reference.encryptedData);
}

void DataSerialize(ByteSink& out, const MailboxComputer& computer)
{
    WriteCommon(out, computer);
    DataSerialize(out, computer.signatureAlgorithm);
    WriteTail(out, computer);
}

void DataSerialize(DataReader& in, MailboxComputer& computer)
{
    ReadCommon(in, computer);
    DataSerialize(in, computer.signatureAlgorithm);
    ReadTail(in, computer);
}

void DataSerialize(ByteSink& out, const LegacyMailboxComputer& computer)
{
    WriteCommon(out, computer);
    WriteTail(out, computer);
}

void DataSerialize(DataReader& in, LegacyMailboxComputer& computer)
{
    ReadCommon(in, computer);
    computer.signatureAlgorithm = kMailboxSHA1Algorithm;
    ReadTail(in, computer);
}

void WriteMailboxResponse(DataReceiver& out, const MailboxResponse& response)
{
    out.Start();
    const bool legacy = response.version == 1;
    DataSerialize(out, static_cast<unsigned char>(legacy ? 1 : 2));
    DataSerialize(out, response.actionSiteEpoch);
    DataSerializeDetail::WriteCount(out, response.files.size());
    for (const auto& entry : response.files) {
        DataSerialize(out, entry.first);
        DataSerialize(out, entry.second);
    }
    DataSerializeDetail::WriteCount(out, response.computers.size());
    for (const auto& computer : response.computers) {
        if (legacy)
            DataSerialize(out, LegacyMailboxComputer(computer));
        else
            DataSerialize(out, computer);
    }
    out.ReceiveEnd();
}

MailboxResponse ReadMailboxResponse(DataReader& in)
{
    MailboxResponse response;
    unsigned char version = 0;
    DataSerialize(in, version);
    if (version != 1 && version != 2)
        throw UnknownMailboxResponseVersion();
    response.version = version;
    unsigned char noEpoch = 0;
    DataSerialize(in, noEpoch);
    if (noEpoch == 0) {
        Instant epoch;
        DataSerialize(in, epoch);
        response.actionSiteEpoch = epoch;
    }
    const uint32_t fileCount = ReadCount(in, kMinFileEntry);
    for (uint32_t i = 0; i < fileCount; ++i) {
        uint64_t key = 0;
        DataSerialize(in, key);
        MailboxFile file;
        DataSerialize(in, file);
        response.files[key] = std::move(file);
    }
    if (version == 1)
        ReadList<MailboxComputer, LegacyMailboxComputer>(in, kMinLegacyComputer, response.computers);
    else
        ReadList(in, kMinComputer, response.computers);
    return response;
}
