#include "results/ResultArchiveSectionReader.h"

#include "formats/FormatError.h"
#include "results/ResultArchiveReceiver.h"

namespace {

uint64_t ReadSectionHeader(DataReader& in)
{
    unsigned char separator[7];
    in >> Data(separator, separator + sizeof separator);
    if (!ConstData(separator, sizeof separator).StartsWith(ResultArchiveReceiver::Separator()))
        throw FormatError();
    unsigned char length[8];
    in >> Data(length, length + sizeof length);
    uint64_t value = 0;
    for (unsigned char byte : length)
        value = (value << 8) | byte;
    return value;
}

} // namespace

ResultArchiveSectionReader::ResultArchiveSectionReader(DataReader& in)
{
    const uint64_t length = ReadSectionHeader(in);
    (*this)(in, length);
}

ResultArchiveSectionReader::~ResultArchiveSectionReader()
{
    try {
        unsigned char piece[4096];
        while (!Finished()) {
            Buffer buffer(piece, piece + sizeof piece);
            *this >> buffer;
        }
    } catch (...) {
    }
}
