#include "mailbox/MailboxRecords.h"

#include <string>

#include "core/AsciiNumerals.h"
#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxText.h"
#include "text/time/TimeText.h"

bool operator==(const MailboxVersion& a, const MailboxVersion& b)
{
    return a.m_ComputerID == b.m_ComputerID && ConstManyVersionRef(a.m_Version) == ConstManyVersionRef(b.m_Version);
}

bool operator==(const MailboxFileAttribute& a, const MailboxFileAttribute& b)
{
    return a.name.Ref() == b.name.Ref() && a.value.Ref() == b.value.Ref();
}

MailboxFile::MailboxFile(uint64_t id, const OpenSSLHashValue& digest, std::vector<MailboxFileAttribute> list)
    : fileID(id), sha1(digest), attributes(std::move(list))
{
}

MailboxFile::MailboxFile(uint64_t id, const UStringRef<UTF8>& fileName, const OpenSSLHashValue& digest,
                         const OpenSSLHashValue& secondDigest, uint64_t size, const TimeObject& modified,
                         const URL& baseURL)
    : fileID(id), sha1(digest), name(fileName)
{
    const auto sizeText = MakeAsciiDecimalNumeral64(size);
    const CopiedUString<UTF8> algorithm = secondDigest.GetAlgorithmName();
    const std::string hashInfo =
        std::string(reinterpret_cast<const char*>(algorithm.Ref().begin()), algorithm.Ref().SizeInUnits()) + "," +
        secondDigest.AsHexString();
    const auto modifiedText = TimeToText(modified);
    AddAttribute(U8("Name"), fileName);
    AddAttribute(U8("Type"), U8("FILE"));
    AddAttribute(U8("Size"), MailboxUTF8(sizeText.AsConstData()));
    AddAttribute(U8("SHA1"), MailboxUTF8(digest.AsHexString()));
    AddAttribute(U8("HashInfo"), MailboxUTF8(hashInfo));
    AddAttribute(U8("URL"), MailboxFileURL(baseURL, digest).UTextWithFragment());
    AddAttribute(U8("HAURLNAME"), MailboxFileURLPath(digest).UText());
    AddAttribute(U8("Modified"), MailboxUTF8(modifiedText.AsConstData()));
}

void MailboxFile::AddAttribute(const UStringRef<UTF8>& attributeName, const UStringRef<UTF8>& attributeValue)
{
    attributes.emplace_back(attributeName, attributeValue);
}

bool operator==(const MailboxFile& a, const MailboxFile& b)
{
    return a.fileID == b.fileID && a.sha1.Bytes() == b.sha1.Bytes() &&
           a.sha1.AlgorithmOrZero() == b.sha1.AlgorithmOrZero() && a.attributes == b.attributes;
}

bool operator==(const MailboxFileReference& a, const MailboxFileReference& b)
{
    return a.fileID == b.fileID && a.encryptedData == b.encryptedData;
}

MailboxComputer::MailboxComputer(uint64_t id, const ManyVersion& v, Instant time, std::vector<unsigned char> sig,
                                 int32_t algorithm, uint32_t cert, std::vector<MailboxFileReference> refs)
    : computerID(id),
      version(v),
      timestamp(time),
      signature(std::move(sig)),
      signatureAlgorithm(algorithm),
      certificate(cert),
      files(std::move(refs))
{
}

MailboxComputer::MailboxComputer(uint64_t id, const ManyVersion& v, Instant time)
    : computerID(id), version(v), timestamp(time), certificate(kNoMailboxCertificate)
{
}

bool operator==(const MailboxComputer& a, const MailboxComputer& b)
{
    return a.computerID == b.computerID && ConstManyVersionRef(a.version) == ConstManyVersionRef(b.version) &&
           a.timestamp == b.timestamp && a.signature == b.signature &&
           a.signatureAlgorithm == b.signatureAlgorithm && a.certificate == b.certificate && a.files == b.files;
}

bool operator==(const MailboxResponse& a, const MailboxResponse& b)
{
    if (a.version != b.version || a.actionSiteEpoch.IsNull() != b.actionSiteEpoch.IsNull())
        return false;
    if (!a.actionSiteEpoch.IsNull() && a.actionSiteEpoch.Value() != b.actionSiteEpoch.Value())
        return false;
    return a.files == b.files && a.computers == b.computers;
}

std::vector<uint64_t> Computers(const std::vector<MailboxVersion>& versions)
{
    std::vector<uint64_t> ids;
    ids.reserve(versions.size());
    for (const auto& v : versions)
        ids.push_back(v.m_ComputerID);
    return ids;
}

std::vector<MailboxVersion> Versions(const std::vector<MailboxComputer>& computers)
{
    std::vector<MailboxVersion> versions;
    versions.reserve(computers.size());
    for (const auto& c : computers)
        versions.emplace_back(c.computerID, c.version);
    return versions;
}

std::set<uint64_t> ReferencedFiles(const std::vector<MailboxComputer>& computers)
{
    std::set<uint64_t> ids;
    for (const auto& c : computers)
        for (const auto& reference : c.files)
            ids.insert(reference.fileID);
    return ids;
}
