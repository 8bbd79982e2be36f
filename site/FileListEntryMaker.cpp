/*
 * Builds one file item from the header fields of each entry and hands it to the receiver. Start
 * clears the collected state, StartField picks a field by name and lets the shared collector
 * gather its value, Apply decodes and stores that value, and ReceiveEnd checks and assembles the
 * result. Decisions that depend on several fields wait for ReceiveEnd, so those fields may come in
 * any order.
 */
#include "site/FileListEntryMaker.h"

#include "core/Base64Decoder.h"
#include "core/HexDecoder.h"
#include "core/TokenTable.h"
#include "formats/PercentEncodeURL.h"
#include "site/FileListErrors.h"
#include "site/SiteText.h"
#include "text/PercentCoding.h"
#include "text/ProcessEncodings.h"
#include "text/time/TextToTime.h"

namespace {

// Lowers ASCII letters only, which is enough to match the all-lower-case names in StartField's
// table.
std::string LowerCase(ConstData name)
{
    std::string lower(name.Chars(), name.Length());
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string Head(const std::string& bytes, size_t capacity) { return bytes.substr(0, capacity); }

bool HasAlgorithm(const std::vector<OpenSSLHashValue>& hashes, int32_t nid)
{
    for (const OpenSSLHashValue& h : hashes)
        if (h.AlgorithmOrZero() == nid)
            return true;
    return false;
}

// Adds a digest that came in a field of its own, unless the list already has an entry for SHA-1,
// which then wins. An empty digest means the field was absent.
void AddSHA1Unless(std::vector<OpenSSLHashValue>& hashes, const std::string& digest)
{
    if (digest.empty())
        return;
    OpenSSLHashValue sha1(BytesOf(digest), U8("sha1"));
    if (!HasAlgorithm(hashes, sha1.AlgorithmOrZero()))
        hashes.push_back(sha1);
}

// Percent-decoded text of the content files' encoding, as UTF-8.
AutoUString<UTF8> DecodeContentText(const std::string& bytes)
{
    return PercentDecodeToUTF8WithEncoding(Utf8Ref(bytes), GetYWFNamedTextEncoding(),
                                           CharacterSet::StopOnInvalidCharacter);
}

}  // namespace

// The value is an algorithm name and a hex digest, as in "sha1,<40 hex digits>"; any other number
// of pieces throws BadHashInfo. The first hash of an algorithm is kept and later ones of the same
// algorithm are dropped.
void AddHashInfo(std::vector<OpenSSLHashValue>& hashes, ConstData value)
{
    const std::vector<ConstData> pieces = value.Split(ConstData(","), true, false);
    if (pieces.size() != 2)
        throw BadHashInfo();
    const std::string digest = HexDecode(pieces[1]);
    OpenSSLHashValue hash(BytesOf(digest), Utf8Ref(pieces[0]));
    if (!HasAlgorithm(hashes, hash.AlgorithmOrZero()))
        hashes.push_back(hash);
}

LineReceiver& FileListEntryMaker::operator()(FileListEntryReceiver& receiver)
{
    m_receiver = &receiver;
    return m_message(*this);
}

// The same object serves one entry after another, so a member not cleared here would carry its
// value into the next entry that lacks that field.
void FileListEntryMaker::Start(uint64_t)
{
    for (std::string* s : {&m_type, &m_name, &m_utf8Name, &m_url, &m_utf8URL, &m_haURLName, &m_modified, &m_sha1,
                           &m_agentSHA1, &m_agentTransform, &m_encryptedData})
        s->clear();
    m_size = 0;
    m_agentSize = 0;
    m_creationVersions = ManyVersion();
    m_modificationVersions = ManyVersion();
    m_hashes.clear();
    m_agentHashes.clear();
}

DataReceiver& FileListEntryMaker::StartField(uint64_t, ConstData name)
{
    static const TokenTableAssociation<int> rows[] = {
        {"agent-hashinfo", int(Field::agentHashInfo)},
        {"agent-sha1", int(Field::agentSHA1)},
        {"agent-size", int(Field::agentSize)},
        {"agent-transform", int(Field::agentTransform)},
        {"creation-versions", int(Field::creationVersions)},
        {"encrypted-data", int(Field::encryptedData)},
        {"hash", int(Field::hash)},
        {"hashinfo", int(Field::hashInfo)},
        {"haurlname", int(Field::haURLName)},
        {"modification-versions", int(Field::modificationVersions)},
        {"modified", int(Field::modified)},
        {"name", int(Field::name)},
        {"sha1", int(Field::sha1)},
        {"size", int(Field::size)},
        {"type", int(Field::type)},
        {"url", int(Field::url)},
        {"utf8name", int(Field::utf8Name)},
        {"utf8url", int(Field::utf8URL)},
        {nullptr, -1},
    };
    static const TokenTable<int> table(rows);
    const std::string lower = LowerCase(name);
    const int* found = table.LookFor(BytesOf(lower));
    // Fields with unknown names are skipped, not treated as errors.
    if (!found)
        return DataReceiver::Ignore();
    const Field field = static_cast<Field>(*found);
    // The one collector is rebound for each field, so the field's identity has to travel in the
    // closure.
    return m_collector([this, field](const std::string& value, bool cut) { Apply(field, value, cut); });
}

void FileListEntryMaker::Apply(Field field, const std::string& value, bool cut)
{
    switch (field) {
    case Field::type:
        // Longer text is silently shortened to its first 32 bytes; the other text fields keep up
        // to 256.
        m_type = Head(value, 32);
        break;
    case Field::name:
        m_name = Head(value, 256);
        break;
    case Field::utf8Name:
        m_utf8Name = Head(value, 256);
        break;
    case Field::url:
        m_url = Head(value, 256);
        break;
    case Field::utf8URL:
        m_utf8URL = Head(value, 256);
        break;
    case Field::haURLName:
        m_haURLName = Head(value, 256);
        break;
    case Field::modified:
        m_modified = Head(value, 256);
        break;
    // Two names for one value: if both fields occur, the later one stands. The 256-byte limit
    // applies to the decoded digest, not to its hex text.
    case Field::sha1:
    case Field::hash:
        m_sha1 = Head(HexDecode(BytesOf(value)), 256);
        break;
    case Field::agentSHA1:
        m_agentSHA1 = Head(HexDecode(BytesOf(value)), 256);
        break;
    case Field::agentTransform: {
        const std::vector<unsigned char> bytes = Base64Decode(BytesOf(value));
        m_agentTransform = Head(std::string(bytes.begin(), bytes.end()), 256);
        break;
    }
    case Field::encryptedData: {
        const std::vector<unsigned char> bytes = Base64Decode(BytesOf(value));
        m_encryptedData = Head(std::string(bytes.begin(), bytes.end()), 256);
        break;
    }
    // A cut value is ignored, because its leading digits would read as a different number; the
    // size then stays as it was, 0 after Start.
    case Field::size:
        if (!cut)
            PutWhole(m_uint64(m_size), BytesOf(value));
        break;
    case Field::agentSize:
        if (!cut)
            PutWhole(m_uint64(m_agentSize), BytesOf(value));
        break;
    case Field::creationVersions:
        // Emptied first, so a repeated field replaces the earlier versions and does not add to
        // them.
        m_creationVersions = ManyVersion();
        PutWhole(m_versions(m_creationVersions), BytesOf(value));
        break;
    case Field::modificationVersions:
        m_modificationVersions = ManyVersion();
        PutWhole(m_versions(m_modificationVersions), BytesOf(value));
        break;
    // Unlike the other fields, repeated hash fields accumulate, one hash per algorithm.
    case Field::hashInfo:
        AddHashInfo(m_hashes, BytesOf(value));
        break;
    case Field::agentHashInfo:
        AddHashInfo(m_agentHashes, BytesOf(value));
        break;
    }
}

void FileListEntryMaker::ReceiveEnd(uint64_t)
{
    // An entry that names no modification versions takes over its creation versions.
    if (m_modificationVersions == ManyVersion())
        m_modificationVersions = m_creationVersions;

    // The utf8url field wins and is used as it stands. The older url field is decoded from the
    // content encoding to UTF-8 and then percent-encoded again.
    URL url;
    if (!m_utf8URL.empty())
        url = Utf8Ref(m_utf8URL);
    else if (!m_url.empty())
        url = PercentEncodeURL(URL(DecodeContentText(m_url).Ref()));
    // An entry without a URL, type, name or modification time is dropped without an error and the
    // receiver is not called. The name field is required even when utf8name supplies the text used
    // below.
    if (url.UTextWithFragment().IsEmpty() || m_type.empty() || m_name.empty() || m_modified.empty())
        return;

    AutoUString<UTF8> name = m_utf8Name.empty() ? DecodeContentText(m_name) : PercentDecodeUTF8(Utf8Ref(m_utf8Name));
    // Done here and not in Apply, so that a SHA-1 from a hashinfo field takes precedence whichever
    // field came first.
    AddSHA1Unless(m_hashes, m_sha1);
    const Instant modified(TextToTime(Utf8Ref(m_modified)));

    STDFileItem item(Utf8Ref(m_type), url, name.Ref(), modified, m_size, m_hashes, m_creationVersions,
                     m_modificationVersions, Utf8Ref(m_haURLName));
    // A transform takes precedence: encrypted data is passed on only without one. The agent size
    // and agent hashes describe the transformed file, so they too are set only in this branch.
    if (!m_agentTransform.empty()) {
        AddSHA1Unless(m_agentHashes, m_agentSHA1);
        ConstBuffer transform(BytesOf(m_agentTransform));
        item.agentTransform = ReadSTDFileTransform(transform);
        item.agentSize = m_agentSize;
        item.agentHashes = m_agentHashes;
    } else if (!m_encryptedData.empty()) {
        item.encryptedMetadata = m_encryptedData;
    }
    // The item is a local that ends with this call, so the receiver has to copy whatever it wants
    // to keep.
    m_receiver->ReceiveFileListEntry(item);
}
