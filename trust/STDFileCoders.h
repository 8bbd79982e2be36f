#pragma once
// The stream stages that apply (STDFileEncoder) or undo (STDFileDecoder) a site file's transform. The stage one
// call returns belongs to the coder and is valid while the coder lives and until its next call.
//
// Upward link: the compressed-file writer belongs to the site content formats (site/), above this layer. It is
// installed with SetCompressedFileWriterMaker when the relay starts; until then encoding a compressed transform
// throws CompressedFileWriterMissing. The decoder's decompressing stage is formats/CompressionRemover.h.

#include <functional>
#include <memory>

#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "formats/CompressionRemover.h"
#include "trust/STDFileTransform.h"
#include "trust/SymmetricCipher.h"

class CompressedFileWriterMissing : public DebuggableException {};

// A new compressed-file writer bound to the output.
using CompressedFileWriterMaker = std::unique_ptr<DataReceiver> (*)(DataReceiver& output);
// Installs the maker (null removes it); returns the previous one.
CompressedFileWriterMaker SetCompressedFileWriterMaker(CompressedFileWriterMaker maker);

class STDFileEncoder {
public:
    // The receiver to feed with the file's plain bytes; the output receives the transformed bytes.
    DataReceiver& operator()(DataReceiver& output, const STDFileTransform& transform);

private:
    std::unique_ptr<DataReceiver> m_compressor;
    SymmetricCipher m_cipher;
};

class STDFileDecoder {
public:
    // The receiver to feed with the transformed bytes; the output receives the plain bytes.
    DataReceiver& operator()(DataReceiver& output, const STDFileTransform& transform);

private:
    CompressionRemover m_decompressor;
    SymmetricCipher m_cipher;
};
