#pragma once
// Digests in SQLite (platform/SQLite.h). With two indexes: the algorithm's name as text at the first and
// the digest's hex text as a blob at the second; with one index, only the hex blob, read back with the
// algorithm named by the caller. An optional digest in two columns is absent when either column is NULL,
// and binds nothing when absent.

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "platform/SQLite.h"

namespace SQLite {

template <>
struct Binder<OpenSSLHashValue> {
    static void Bind(sqlite3_stmt* s, int algorithm, int digest, const OpenSSLHashValue& value);
    static void Bind(sqlite3_stmt* s, int digest, const OpenSSLHashValue& value);
    static OpenSSLHashValue Column(sqlite3_stmt* s, int algorithm, int digest);
    static OpenSSLHashValue Column(sqlite3_stmt* s, int digest, const UStringRef<UTF8>& algorithmName);
};

template <>
struct Binder<NullOr<OpenSSLHashValue>> {
    static void Bind(sqlite3_stmt* s, int algorithm, int digest, const NullOr<OpenSSLHashValue>& value);
    static void Bind(sqlite3_stmt* s, int digest, const NullOr<OpenSSLHashValue>& value);
    static NullOr<OpenSSLHashValue> Column(sqlite3_stmt* s, int algorithm, int digest);
};

}  // namespace SQLite
