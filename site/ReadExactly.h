#pragma once
// Fills the whole range from the reader or throws NoMoreData, whatever the reader's own exact read would
// throw (a file reader reports its own end-of-file error): the site formats report a short input the same
// way from every source.

#include "core/DataReader.h"

inline void ReadExactly(DataReader& reader, Data out) { reader.DataReader::operator>>(out); }

inline unsigned char ReadByte(DataReader& reader)
{
    unsigned char byte = 0;
    ReadExactly(reader, Data(&byte, 1));
    return byte;
}
