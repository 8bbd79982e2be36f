#pragma once
// HashAlgorithmReceiver: reads a comma-separated list of digest names (a "micalg" parameter) into a set of
// NIDs. Bytes of value 32 or less are skipped; names are lower-cased; an unknown or empty name adds
// nothing; a name longer than 20 bytes throws DataOverflow.

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "formats/HashAlgorithmNameLookup.h"

class HashAlgorithmReceiver : public DataReceiver {
public:
    static constexpr unsigned nameCapacity = 20;

    DataReceiver& operator()(HashAlgorithmNIDSet& target)
    {
        m_target = &target;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    void AddName();

    BufferOfSize<nameCapacity> m_name;
    HashAlgorithmNIDSet* m_target = nullptr;
};
