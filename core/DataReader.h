#pragma once

// DataReader: the pull interface of a byte stream, for consumers that must ask for bytes. Reading into a
// Buffer takes what is available now (possibly nothing, without being finished); reading into a Data range
// fills it whole or throws NoMoreData. ReadReader drains a reader into a push receiver.
//
// Reading into a MessageReceiver goes through the message parser of formats/, which offers that form itself.

#include <string>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"
#include "core/NoMoreData.h"

class DataReader {
public:
    virtual ~DataReader() = default;
    // Back to the beginning of the stream, where the reader can do that.
    virtual void Reset() = 0;
    // No more bytes will come.
    virtual bool Finished() const = 0;
    virtual bool Unfinished() const { return !Finished(); }
    // Reads as many bytes as are available now and fit, advancing the buffer's position.
    virtual DataReader& operator>>(Buffer& out) = 0;
    // Fills the whole range; throws NoMoreData when the reader finishes first (bytes read stay in the range).
    virtual DataReader& operator>>(Data out);

    // The process-wide reader of no bytes.
    static DataReader& Empty();
};

class EmptyDataReader : public DataReader {
public:
    using DataReader::operator>>;
    void Reset() override {}
    bool Finished() const override { return true; }
    DataReader& operator>>(Buffer&) override { return *this; }
};

// Reads from a byte range in memory.
class ConstDataReader : public virtual DataReader {
public:
    ConstDataReader() = default;
    explicit ConstDataReader(ConstData data) : m_position(data.begin()), m_end(data.end()), m_start(data.begin()) {}

    ConstData Rest() const { return ConstData(m_position, m_end); }

    void Reset() override { m_position = m_start; }
    bool Finished() const override { return m_position == m_end; }
    DataReader& operator>>(Buffer& out) override;
    // Throws NoMoreData without consuming anything when fewer bytes are left than the range holds.
    DataReader& operator>>(Data out) override;

private:
    const unsigned char* m_position = nullptr;
    const unsigned char* m_end = nullptr;
    const unsigned char* m_start = nullptr;
};

// Start, every byte the reader gives (in pieces of at most 2048 bytes, empty ones included), ReceiveEnd.
void ReadReader(DataReader& reader, DataReceiver& receiver);
// The same in pieces of at most the size given, for large streams where each piece costs a system call; pieces
// up to 16 KiB use no heap.
void ReadReader(DataReader& reader, DataReceiver& receiver, size_t pieceBytes);
// The same, cut into lines.
void ReadReader(DataReader& reader, LineReceiver& receiver);
// All the bytes.
std::string ReadReader(DataReader& reader);
