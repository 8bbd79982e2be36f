#include "results/ResultFileSignatures.h"

namespace {

const unsigned char kUncompressed[resultFileSignatureSize] = {'#', '#', 'S', 'N', '0', '0', '1', 0};
const unsigned char kEncrypted[resultFileSignatureSize] = {'#', '#', 'S', 'E', '0', '0', '1', 0};

} // namespace

ConstData UncompressedFileSignature()
{
    return ConstData(kUncompressed, sizeof kUncompressed);
}

ConstData EncryptedFileSignature()
{
    return ConstData(kEncrypted, sizeof kEncrypted);
}
