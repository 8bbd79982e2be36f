/*
 * Computes digests in one pass and builds the login helpers on them. HashData feeds all bytes
 * through one OpenSSLHashReceiver; SHA1Base64 turns such a digest into text, and the salted form
 * joins its two inputs first and then takes the same path. SecretsEqual hashes both sides and
 * compares only the digests.
 */
#include "diagnostics/DigestText.h"

#include <string>

#include "crypto/CryptoFunctions.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLInitialization.h"
#include "http/client/AuthenticationHandler.h"

namespace {

ConstData BytesOf(const UStringRef<UTF8>& text) { return ConstData(text.begin(), text.end()); }

}  // namespace

OpenSSLHashValue HashData(ConstData bytes, const EVP_MD* algorithm)
{
    OpenSSLHashReceiver digest;
    // The calls must keep this order: the algorithm is chosen first, and the value is read only
    // after ReceiveEnd has closed the input.
    DataReceiver& sink = digest(algorithm);
    sink.Start();
    sink.Receive(bytes);
    sink.ReceiveEnd();
    return digest.Value();
}

OpenSSLHashValue HashData(ConstData bytes, int32_t nid) { return HashData(bytes, GetEVP_MD(nid)); }

AutoUString<UTF8> SHA1Base64(ConstData bytes)
{
    CheckOpenSSLInitialized();
    const OpenSSLHashValue digest = HashData(bytes, EVPDigests::SHA1());
    AutoUString<UTF8> text = Base64EncodeU(digest.Bytes());
    // 20 bytes give 28 characters, the last the one "=" of padding.
    text.erase(text.SizeInUnits() - 1, 1);
    return text;
}

AutoUString<UTF8> SHA1Base64(const UStringRef<UTF8>& text) { return SHA1Base64(BytesOf(text)); }

AutoUString<UTF8> SHA1Base64Salted(ConstData bytes, ConstData salt)
{
    std::string joined(bytes.Chars(), bytes.Length());
    joined.append(salt.Chars(), salt.Length());
    return SHA1Base64(ConstData(joined.data(), joined.size()));
}

AutoUString<UTF8> SHA1Base64Salted(const UStringRef<UTF8>& text, const UStringRef<UTF8>& salt)
{
    return SHA1Base64Salted(BytesOf(text), BytesOf(salt));
}

bool SecretsEqual(const UStringRef<UTF8>& a, const UStringRef<UTF8>& b)
{
    const OpenSSLHashValue da = HashData(BytesOf(a), EVPDigests::SHA256());
    const OpenSSLHashValue db = HashData(BytesOf(b), EVPDigests::SHA256());
    // An empty digest counts as unequal, so two digests that both came out empty never pass for a
    // match.
    if (da.Size() != db.Size() || da.Size() == 0) return false;
    return KIV_CRYPTO(CRYPTO_memcmp)(da.Bytes().begin(), db.Bytes().begin(), da.Size()) == 0;
}
