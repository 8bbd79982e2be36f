#pragma once

// PushBackDataReader: lets a consumer that has looked at the first bytes of a stream put them back, so the
// next consumer reads the stream from its true start. Held bytes come first, in the order they were pushed
// back, then the underlying reader's. The push-back buffer holds 1024 bytes.

#include "core/Buffer.h"
#include "core/DataReader.h"
#include "core/PushBackBufferOverflow.h"

class PushBackDataReader : public DataReader {
public:
    static constexpr unsigned capacity = 1024;

    explicit PushBackDataReader(DataReader& reader) : m_reader(reader) {}
    PushBackDataReader(const PushBackDataReader&) = delete;
    PushBackDataReader& operator=(const PushBackDataReader&) = delete;

    // Appends after the bytes already held; throws PushBackBufferOverflow, holding nothing more, when the
    // bytes do not fit.
    void PushBack(ConstData data);
    unsigned Held() const { return m_held.FilledLength(); }

    // Resets the underlying reader and drops the held bytes.
    void Reset() override;
    bool Finished() const override { return !Unfinished(); }
    bool Unfinished() const override;
    DataReader& operator>>(Buffer& out) override;
    DataReader& operator>>(Data out) override;

private:
    // Hands out the first n held bytes and moves the rest to the start.
    void Take(unsigned char* destination, unsigned n);

    BufferOfSize<capacity> m_held;
    DataReader& m_reader;
};
