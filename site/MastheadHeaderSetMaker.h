#pragma once
// MastheadHeaderReceiver: what a masthead reader feeds the signed content's header fields to.
// MastheadHeaderSetMaker fills a bound MastheadHeaderSet from them, one value at a time; unknown fields
// are ignored.

#include <cstdint>
#include <string>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/IntegerMaker.h"
#include "site/FieldValueCollector.h"
#include "site/GuardReceiverBase.h"
#include "trust/MastheadHeaderSet.h"

class MastheadHeaderReceiver {
public:
    virtual ~MastheadHeaderReceiver() = default;
    virtual void Reset() = 0;
    virtual DataReceiver& StartField(uint64_t position, ConstData name) = 0;
};

// The period of an "x-cadrel-site-update-frequency" word ("day", "two weeks", ...); one day for any other.
TimeInterval MastheadUpdatePeriod(ConstData word);

class MastheadHeaderSetMaker : public MastheadHeaderReceiver {
public:
    explicit MastheadHeaderSetMaker(GuardReceiverBase& guard) : m_guard(guard) {}
    MastheadHeaderSetMaker(const MastheadHeaderSetMaker&) = delete;
    MastheadHeaderSetMaker& operator=(const MastheadHeaderSetMaker&) = delete;

    MastheadHeaderReceiver& operator()(MastheadHeaderSet& set, uint32_t expectedVersion);
    void Reset() override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    bool TestRelevance();

private:
    void Apply(uint32_t field, const std::string& value, bool cut);

    GuardReceiverBase& m_guard;
    MastheadHeaderSet* m_set = nullptr;
    FieldValueCollector m_collector;
    IntegerMaker m_integer;
};
