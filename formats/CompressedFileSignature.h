#pragma once
// The signature that begins a file of the site content's compressed-file format: "##SC001" and its NUL
// byte (8 bytes). Four more bytes follow it in the format before the zlib data. Defined here, the lowest
// layer that reads the format, for the site content formats' reader and writer as well.

#include "core/ConstData.h"

ConstData CompressedFileSignature();

// The signature and the four bytes after it.
constexpr unsigned compressedFileHeaderSize = 12;
