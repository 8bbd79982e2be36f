#include "site/FileListHeaderSetMaker.h"

#include "core/TokenTable.h"
#include "site/SiteText.h"

namespace {

std::string LowerCase(ConstData name)
{
    std::string lower(name.Chars(), name.Length());
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// A byte field of 256 bytes: the first bytes are kept.
void Fill(BufferMaster& buffer, const std::string& value)
{
    buffer.Clear();
    buffer << BytesOf(value);
}

}  // namespace

void FileListHeaderSetMaker::Reset()
{
    if (m_set)
        m_set->Clear();
}

DataReceiver& FileListHeaderSetMaker::StartField(uint64_t, ConstData name)
{
    static const TokenTableAssociation<int> rows[] = {
        {"actionsiteepoch", int(Field::actionSiteEpoch)},
        {"fullsiteurl", int(Field::fullSiteURL)},
        {"fullsiteurlsize", int(Field::fullSiteSize)},
        {"sitediffbaseurl", int(Field::diffBaseURL)},
        {"sitedifflist", int(Field::diffList)},
        {"sitedisplayname", int(Field::displayName)},
        {"source-versions", int(Field::sourceVersions)},
        {"unique-id", int(Field::uniqueId)},
        {"version", int(Field::version)},
        {"x-relevant-when", int(Field::relevance)},
        {nullptr, -1},
    };
    static const TokenTable<int> table(rows);
    const std::string lower = LowerCase(name);
    const int* found = table.LookFor(BytesOf(lower));
    if (!found || !m_set)
        return DataReceiver::Ignore();
    const Field field = static_cast<Field>(*found);
    return m_collector([this, field](const std::string& value, bool cut) { Apply(field, value, cut); });
}

void FileListHeaderSetMaker::Apply(Field field, const std::string& value, bool cut)
{
    FileListHeaderSet& set = *m_set;
    std::string text;
    switch (field) {
    case Field::version:
        if (!cut)
            PutWhole(m_integer(set.version), BytesOf(value));
        break;
    case Field::uniqueId:
        if (!cut)
            PutWhole(m_integer(set.uniqueId), BytesOf(value));
        break;
    case Field::fullSiteSize:
        if (!cut)
            PutWhole(m_uint64(set.fullSiteSize), BytesOf(value));
        break;
    case Field::fullSiteURL:
        Fill(set.fullSiteURL, value);
        break;
    case Field::diffBaseURL:
        Fill(set.differenceBaseURL, value);
        break;
    case Field::diffList:
        Fill(set.differenceList, value);
        break;
    case Field::sourceVersions:
        set.sourceVersions = ManyVersion();
        PutWhole(m_versions(set.sourceVersions), BytesOf(value));
        break;
    case Field::actionSiteEpoch:
        PutWhole(m_text(text), BytesOf(value));
        set.epochText = Utf8Ref(text);
        set.epochParsed = false;
        break;
    case Field::displayName:
        PutWhole(m_text(text), BytesOf(value));
        set.displayName = Utf8Ref(text);
        break;
    case Field::relevance:
        PutWhole(m_text(text), BytesOf(value));
        set.relevance = Utf8Ref(text);
        break;
    }
}
