#include "trust/STDFileCoders.h"

#include <atomic>

#include "crypto/CryptoFunctions.h"

namespace {

std::atomic<CompressedFileWriterMaker> g_writerMaker{nullptr};

}  // namespace

CompressedFileWriterMaker SetCompressedFileWriterMaker(CompressedFileWriterMaker maker)
{
    return g_writerMaker.exchange(maker);
}

DataReceiver& STDFileEncoder::operator()(DataReceiver& output, const STDFileTransform& transform)
{
    switch (transform.Type()) {
    case STDFileTransform::cCompressed: {
        const CompressedFileWriterMaker maker = g_writerMaker.load();
        if (maker == nullptr) throw CompressedFileWriterMissing();
        m_compressor = maker(output);
        return *m_compressor;
    }
    case STDFileTransform::cEncrypted:
        return m_cipher(output, KIV_CRYPTO(EVP_aes_256_cbc)(), transform.Key(), transform.IV(), SymmetricCipher::Encrypt);
    default:
        return output;
    }
}

DataReceiver& STDFileDecoder::operator()(DataReceiver& output, const STDFileTransform& transform)
{
    switch (transform.Type()) {
    case STDFileTransform::cCompressed:
        return m_decompressor(output);
    case STDFileTransform::cEncrypted:
        return m_cipher(output, KIV_CRYPTO(EVP_aes_256_cbc)(), transform.Key(), transform.IV(), SymmetricCipher::Decrypt);
    default:
        return output;
    }
}
