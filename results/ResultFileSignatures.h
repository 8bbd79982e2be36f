#pragma once
// The signatures that open the wrapped forms of a result archive: seven ASCII characters and a zero byte.
// "##SN001" is followed by a CRC-32 check value and the archive, "##SE001" by the archive as PKCS#7
// enveloped data. The compressed form "##SC001" is the site content's (formats/CompressedFileSignature.h).

#include "core/ConstData.h"

// "##SN001" and 0x00; the same static range on every call.
ConstData UncompressedFileSignature();
// "##SE001" and 0x00.
ConstData EncryptedFileSignature();

constexpr unsigned resultFileSignatureSize = 8;
