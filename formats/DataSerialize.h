#pragma once
// DataSerialize: the binary record format. A record is its members' encodings concatenated in a fixed
// order, with no tags or framing; numbers are little-endian. Each overload comes in two directions under
// one name: DataSerialize(writer, value) appends the encoding, DataSerialize(reader, value&) reads one
// back (a stream that ends inside a value throws the reader's NoMoreData).
//
// Only the forms the lower layers need so far are here: bool, the 32-bit integers and NullOr.

#include "core/ByteSink.h"
#include "core/DataReader.h"
#include "core/NullOr.h"

#include <cstdint>

// One byte: 1 for true, 0 for false; on reading any non-zero byte is true.
void DataSerialize(ByteSink& out, bool value);
void DataSerialize(DataReader& in, bool& value);

// Four bytes, least significant first.
void DataSerialize(ByteSink& out, uint32_t value);
void DataSerialize(DataReader& in, uint32_t& value);
void DataSerialize(ByteSink& out, int32_t value);
void DataSerialize(DataReader& in, int32_t& value);

// A bool, true when the value is absent, then the value's encoding when it is present.
template <class T>
void DataSerialize(ByteSink& out, const NullOr<T>& value)
{
    DataSerialize(out, value.IsNull());
    if (!value.IsNull())
        DataSerialize(out, value.Value());
}

template <class T>
void DataSerialize(DataReader& in, NullOr<T>& value)
{
    bool absent = false;
    DataSerialize(in, absent);
    if (absent) {
        value = NullOr<T>();
        return;
    }
    T read{};
    DataSerialize(in, read);
    value = NullOr<T>(read);
}
