/*
 * Supplies the blocking fill of a range, the in-memory reader and the loops that drain a reader
 * into a receiver. The draining forms all rest on the same cycle: ask Unfinished, read into a
 * fresh buffer, pass on what arrived. The line and string forms only put an adapter in front of
 * the receiver.
 */
#include "core/DataReader.h"

#include <cstring>
#include <vector>

#include "core/LineMaker.h"
#include "core/StringReceiver.h"

DataReader& DataReader::operator>>(Data out) {
    Buffer rest(out);
    while (!rest.Full() && Unfinished()) *this >> rest;
    // Only unfilled room counts as failure; a range filled by the reader's very last bytes
    // succeeds.
    if (!rest.Full()) throw NoMoreData();
    return *this;
}

DataReader& DataReader::Empty() {
    static EmptyDataReader empty;
    return empty;
}

DataReader& ConstDataReader::operator>>(Buffer& out) {
    ConstBuffer in(m_position, m_end);
    out << in;
    // The copy advanced the cursor by what fitted, so the next read goes on from there.
    m_position = in.position;
    return *this;
}

DataReader& ConstDataReader::operator>>(Data out) {
    const unsigned n = out.Length();
    if (static_cast<std::size_t>(m_end - m_position) < n) throw NoMoreData();
    // A default reader holds null pointers, which memcpy must not get even for zero bytes.
    if (n) std::memcpy(out.begin(), m_position, n);
    m_position += n;
    return *this;
}

void ReadReader(DataReader& reader, DataReceiver& receiver) {
    receiver.Start();
    while (reader.Unfinished()) {
        unsigned char storage[2048];
        Buffer buffer(storage, storage + sizeof storage);
        reader >> buffer;
        receiver.Receive(ConstData(storage, buffer.position));
    }
    receiver.ReceiveEnd();
}

void ReadReader(DataReader& reader, DataReceiver& receiver, size_t pieceBytes) {
    // Pieces up to 16 KiB on the stack: a request body read this way allocates nothing for it.
    constexpr size_t cOnStack = 16 * 1024;
    unsigned char onStack[cOnStack];
    std::vector<unsigned char> onHeap;
    // Size 0 becomes 1, since a buffer without room would never take a byte and the loop would not
    // end.
    const size_t size = pieceBytes > 0 ? pieceBytes : 1;
    unsigned char* storage = onStack;
    if (size > cOnStack) {
        onHeap.resize(size);
        storage = onHeap.data();
    }
    receiver.Start();
    while (reader.Unfinished()) {
        Buffer buffer(storage, storage + size);
        reader >> buffer;
        receiver.Receive(ConstData(storage, buffer.position));
    }
    receiver.ReceiveEnd();
}

void ReadReader(DataReader& reader, LineReceiver& receiver) {
    LineMaker lines(receiver);
    ReadReader(reader, static_cast<DataReceiver&>(lines));
}

std::string ReadReader(DataReader& reader) {
    std::string text;
    StringReceiver collector(text);
    ReadReader(reader, static_cast<DataReceiver&>(collector));
    return text;
}
