#include "formats/DataSerialize.h"

void DataSerialize(ByteSink& out, bool value)
{
    const unsigned char byte = value ? 1 : 0;
    out << ConstData(&byte, &byte + 1);
}

void DataSerialize(DataReader& in, bool& value)
{
    unsigned char byte = 0;
    in >> Data(&byte, &byte + 1);
    value = byte != 0;
}

void DataSerialize(ByteSink& out, uint32_t value)
{
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    out << ConstData(bytes, bytes + 4);
}

void DataSerialize(DataReader& in, uint32_t& value)
{
    unsigned char bytes[4];
    in >> Data(bytes, bytes + 4);
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void DataSerialize(ByteSink& out, int32_t value)
{
    DataSerialize(out, static_cast<uint32_t>(value));
}

void DataSerialize(DataReader& in, int32_t& value)
{
    uint32_t bits = 0;
    DataSerialize(in, bits);
    value = static_cast<int32_t>(bits);
}
