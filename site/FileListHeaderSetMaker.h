#pragma once
// FileListHeaderReceiver: what a file-list reader feeds the list-level header fields to.
// FileListHeaderSetMaker fills a bound FileListHeaderSet from the ten list-level fields ("version",
// "fullsiteurl", "sitedifflist", ...); unknown fields are ignored.

#include <cstdint>
#include <string>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/IntegerMaker.h"
#include "core/ManyVersion.h"
#include "core/Uint64Maker.h"
#include "site/FieldValueCollector.h"
#include "site/FileListHeaderSet.h"
#include "site/HeaderTranscoder.h"

class FileListHeaderReceiver {
public:
    virtual ~FileListHeaderReceiver() = default;
    virtual void Reset() = 0;
    virtual DataReceiver& StartField(uint64_t position, ConstData name) = 0;
};

class FileListHeaderSetMaker : public FileListHeaderReceiver {
public:
    FileListHeaderSetMaker() = default;
    FileListHeaderSetMaker(const FileListHeaderSetMaker&) = delete;
    FileListHeaderSetMaker& operator=(const FileListHeaderSetMaker&) = delete;

    FileListHeaderReceiver& operator()(FileListHeaderSet& set)
    {
        m_set = &set;
        return *this;
    }
    // Clears the bound set.
    void Reset() override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;

private:
    enum class Field { actionSiteEpoch, fullSiteURL, fullSiteSize, diffBaseURL, diffList, displayName,
                       sourceVersions, uniqueId, version, relevance };
    void Apply(Field field, const std::string& value, bool cut);

    FileListHeaderSet* m_set = nullptr;
    FieldValueCollector m_collector;
    IntegerMaker m_integer;
    Uint64Maker m_uint64;
    ManyVersionMaker m_versions;
    HeaderTranscoder<UTF8> m_text;
};
