/*
 * Stores digests as hex text in a blob and rebuilds them through MakeOpenSSLHashValueFromHex(),
 * which checks the algorithm name and the digits. The two-column forms handle the name and leave
 * the digest to the one-column forms. The optional forms add only the handling of absence.
 */
#include "crypto/OpenSSLHashValueSQLite.h"

#include <string>

namespace SQLite {

void Binder<OpenSSLHashValue>::Bind(sqlite3_stmt* s, int algorithm, int digest, const OpenSSLHashValue& value)
{
    const CopiedUString<UTF8> name = value.GetAlgorithmName();
    Binder<UStringRef<UTF8>>::Bind(s, algorithm, name.Ref());
    Bind(s, digest, value);
}

void Binder<OpenSSLHashValue>::Bind(sqlite3_stmt* s, int digest, const OpenSSLHashValue& value)
{
    const std::string hex = value.AsHexString();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, which is needed because hex is
    // destroyed on return.
    bind_blob(s, digest, ConstData(hex.data(), hex.size()), SQLITE_TRANSIENT);
}

OpenSSLHashValue Binder<OpenSSLHashValue>::Column(sqlite3_stmt* s, int algorithm, int digest)
{
    const CopiedUString<UTF8> name = Binder<UStringRef<UTF8>>::Column(s, algorithm);
    return Column(s, digest, name.Ref());
}

OpenSSLHashValue Binder<OpenSSLHashValue>::Column(sqlite3_stmt* s, int digest, const UStringRef<UTF8>& algorithmName)
{
    return MakeOpenSSLHashValueFromHex(column_blob(s, digest), algorithmName);
}

void Binder<NullOr<OpenSSLHashValue>>::Bind(sqlite3_stmt* s, int algorithm, int digest,
                                            const NullOr<OpenSSLHashValue>& value)
{
    // A parameter never bound counts as NULL, but sqlite3_reset() keeps old bindings, so a reused
    // statement needs them cleared first.
    if (!value.IsNull())
        Binder<OpenSSLHashValue>::Bind(s, algorithm, digest, value.Value());
}

void Binder<NullOr<OpenSSLHashValue>>::Bind(sqlite3_stmt* s, int digest, const NullOr<OpenSSLHashValue>& value)
{
    if (!value.IsNull())
        Binder<OpenSSLHashValue>::Bind(s, digest, value.Value());
}

NullOr<OpenSSLHashValue> Binder<NullOr<OpenSSLHashValue>>::Column(sqlite3_stmt* s, int algorithm, int digest)
{
    // Tested before decoding, so that a row with only one of the two columns gives an absent
    // value.
    if (column_type(s, algorithm) == SQLITE_NULL || column_type(s, digest) == SQLITE_NULL)
        return NullOr<OpenSSLHashValue>();
    return NullOr<OpenSSLHashValue>(Binder<OpenSSLHashValue>::Column(s, algorithm, digest));
}

}  // namespace SQLite
