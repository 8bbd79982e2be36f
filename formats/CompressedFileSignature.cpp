/*
 * Returns the signature from a static array, which outlives every call.
 */
#include "formats/CompressedFileSignature.h"

ConstData CompressedFileSignature()
{
    static const unsigned char signature[8] = {'#', '#', 'S', 'C', '0', '0', '1', 0};
    return ConstData(signature, signature + sizeof signature);
}
