#pragma once
// SignatureRemover: the part receiver of a MultipartSplitter that passes on only the first part of a body,
// so that a signed message's content reaches its reader without the signature part. Reset() opens it
// again for the next body.

#include <cstdint>

#include "core/ConstData.h"
#include "core/LineReceiver.h"
#include "core/Range.h"

class SignatureRemover : public LineReceiver {
public:
    explicit SignatureRemover(LineReceiver& out) : m_out(&out) {}

    void Reset() { m_open = true; }
    // The byte range of the part passed on.
    Range<uint64_t> PassedPart() const { return m_part; }

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

private:
    LineReceiver* m_out;
    Range<uint64_t> m_part;
    bool m_open = true;
};
