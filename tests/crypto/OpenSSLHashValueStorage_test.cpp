#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "crypto/OpenSSLHashValueJSON.h"
#include "crypto/OpenSSLHashValueSQLite.h"

namespace {

std::string Str(const UStringRef<UTF8>& t) { return std::string(reinterpret_cast<const char*>(t.begin()), t.SizeInUnits()); }

OpenSSLHashValue Sample()
{
    const unsigned char bytes[32] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3};
    return OpenSSLHashValue(ConstData(bytes, sizeof bytes), U8("sha256"));
}

TEST(OpenSSLHashValueJSON, AlgorithmThenValueAndBack)
{
    const OpenSSLHashValue hash = Sample();
    const std::string text = Str(JSONSerialize(hash));
    EXPECT_EQ(text, "{\"algorithm\":\"sha256\",\"value\":\"deadbeef010203" + std::string(50, '0') + "\"}");
    EXPECT_TRUE(JSONDeserialize<OpenSSLHashValue>(JSONSerialize(hash)) == hash);
    EXPECT_THROW(JSONDeserialize<OpenSSLHashValue>(U8("{\"value\":\"00\"}")), NoSuchJSONValue);
    EXPECT_THROW(JSONDeserialize<OpenSSLHashValue>(U8("{\"algorithm\":1,\"value\":\"00\"}")), JSONTypeMismatch);
    EXPECT_ANY_THROW(JSONDeserialize<OpenSSLHashValue>(U8("{\"algorithm\":\"rot13\",\"value\":\"00\"}")));
}

class HashColumns : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/h.db";
        const auto* b = reinterpret_cast<const uint8_t*>(path.data());
        db = OpenSQLiteDatabase(FileLocation(UStringRef<UTF8>(b, b + path.size())), TimeInterval(0));
        SQLite::exec(db, "create table h (algorithm, digest)");
    }
    void TearDown() override
    {
        db = SQLite::AutoDatabase();
        unlink(path.c_str());
        rmdir(dir);
    }
    char dir[32] = "/tmp/hashdbXXXXXX";
    std::string path;
    SQLite::AutoDatabase db;
};

TEST_F(HashColumns, TwoColumnsOneColumnAndAbsentValues)
{
    const OpenSSLHashValue hash = Sample();
    {
        SQLite::AutoStmt insert = SQLite::prepare(db, "insert into h values (?, ?)");
        SQLite::bind(insert, 1, 2, hash);
        SQLite::Stepper(insert.Get());
        SQLite::AutoStmt absent = SQLite::prepare(db, "insert into h values (?, ?)");
        SQLite::bind(absent, 1, 2, NullOr<OpenSSLHashValue>());
        SQLite::Stepper(absent.Get());
    }
    SQLite::AutoStmt query = SQLite::prepare(db, "select algorithm, digest, typeof(digest) from h order by rowid");
    SQLite::Stepper row(query);
    EXPECT_EQ(Str(SQLite::column<UStringRef<UTF8>>(query, 0)), "sha256");
    EXPECT_EQ(Str(SQLite::column<UStringRef<UTF8>>(query, 2)), "blob");
    EXPECT_TRUE(SQLite::column<OpenSSLHashValue>(query, 0, 1) == hash);
    EXPECT_TRUE(SQLite::Binder<OpenSSLHashValue>::Column(query, 1, U8("sha256")) == hash);
    EXPECT_FALSE(SQLite::column<NullOr<OpenSSLHashValue>>(query, 0, 1).IsNull());
    row.step();
    EXPECT_TRUE(SQLite::column<NullOr<OpenSSLHashValue>>(query, 0, 1).IsNull());

    SQLite::AutoStmt single = SQLite::prepare(db, "select ?");
    SQLite::bind(single, 1, hash);
    SQLite::Stepper one(single);
    EXPECT_EQ(SQLite::column_blob(single, 0).Length(), 64u);
}

}  // namespace
