#include "crypto/AutoBIO.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/StreamBIO.h"

#include "CryptoTestSupport.h"

#include "core/StringReceiver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

class AutoBIOTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ScopedEnvironmentVariable libPath("KIV_LIBPATH", CryptoLibraryDirectory());
        CryptoLoadResult result;
        InitializeCryptoFunctionPointers(&result, false, nullptr);
        ASSERT_EQ(result.code, CryptoLoaded);
    }
    void TearDown() override { KIV_CRYPTO(ERR_clear_error)(); }
};

class ThrowingReader : public DataReader {
public:
    void Reset() override {}
    bool Finished() const override { return false; }
    DataReader& operator>>(Buffer&) override { throw std::runtime_error("reader broke"); }
};

class ThrowingWriter : public ByteSink {
public:
    ByteSink& operator<<(ConstData) override { throw std::runtime_error("writer broke"); }
};

std::string ReadAll(BIO* bio)
{
    std::string text;
    unsigned char storage[7];
    for (;;) {
        Buffer buffer(storage, storage + sizeof storage);
        try {
            bio >> buffer;
        } catch (const BIOReadFailed&) {
            return text;
        }
        text.append(reinterpret_cast<char*>(storage), sizeof storage - buffer.FreeSpace());
    }
}

TEST_F(AutoBIOTest, MemoryBIOReadsInPlaceAndEndsWithBIOReadFailed)
{
    const std::string bytes = "sixteen bytes!!!";
    AutoBIO bio = NewBIO(ConstData(bytes.data(), bytes.data() + bytes.size()));
    EXPECT_EQ(ReadAll(bio), bytes);
    unsigned char one[1];
    Buffer buffer(one, one + 1);
    EXPECT_THROW(bio.Get() >> buffer, BIOReadFailed);

    // A full buffer reads nothing, so the BIO is never touched.
    Buffer full(one, one);
    EXPECT_EQ(static_cast<BIO*>(nullptr) >> full, nullptr);
}

TEST_F(AutoBIOTest, WritesAndFlushes)
{
    AutoBIO memory = NewBIO(KIV_CRYPTO(BIO_s_mem)());
    memory.Get() << ConstData("abc") << ConstData("") << ConstData("def");
    FlushBIO(memory);
    char* contents = nullptr;
    const long size = KIV_CRYPTO(BIO_ctrl)(memory, BIO_CTRL_INFO, 0, &contents);
    EXPECT_EQ(std::string(contents, static_cast<std::size_t>(size)), "abcdef");

    // A read-only BIO refuses writes, but an empty range never reaches it.
    AutoBIO readOnly = NewBIO(ConstData("x"));
    EXPECT_NO_THROW(readOnly.Get() << ConstData());
    EXPECT_THROW(readOnly.Get() << ConstData("y"), BIOWriteFailed);
}

TEST_F(AutoBIOTest, ReadingBIOFollowsItsReader)
{
    const std::string text = "-----BEGIN NOTHING-----";
    ConstDataReader reader(ConstData(text.data(), text.data() + text.size()));
    AutoBIO bio = NewReadingBIO(reader);
    EXPECT_EQ(KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_PENDING, 0, nullptr), 1);
    EXPECT_EQ(KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_EOF, 0, nullptr), 0);
    EXPECT_EQ(KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_RESET, 0, nullptr), 0);
    EXPECT_EQ(ReadAll(bio), text);
    char byte;
    EXPECT_EQ(KIV_CRYPTO(BIO_read)(bio, &byte, 1), 0);
    EXPECT_EQ(KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_EOF, 0, nullptr), 1);
    EXPECT_EQ(KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_PENDING, 0, nullptr), 0);
}

TEST_F(AutoBIOTest, ThrowingReaderMakesTheLibraryCallFail)
{
    ThrowingReader reader;
    AutoBIO bio = NewReadingBIO(reader);
    char byte;
    EXPECT_EQ(KIV_CRYPTO(BIO_read)(bio, &byte, 1), -1);
    EXPECT_EQ(KIV_CRYPTO(PEM_read_bio_X509)(bio, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(AutoBIOTest, WritingBIOPassesBytesToItsWriter)
{
    std::string collected;
    StringReceiver receiver(collected);
    AutoBIO bio = NewWritingBIO(receiver);
    EXPECT_EQ(KIV_CRYPTO(BIO_puts)(bio, "abc"), 3);
    bio.Get() << ConstData("de");
    EXPECT_EQ(KIV_CRYPTO(BIO_ctrl)(bio, BIO_CTRL_FLUSH, 0, nullptr), 1);
    EXPECT_EQ(collected, "abcde");
    EXPECT_EQ(KIV_CRYPTO(BIO_printf)(bio, "%d-%s", 7, "x"), 3);
    EXPECT_EQ(collected, "abcde7-x");

    ThrowingWriter broken;
    AutoBIO failing = NewWritingBIO(broken);
    EXPECT_EQ(KIV_CRYPTO(BIO_puts)(failing, "abc"), -1);
    EXPECT_THROW(failing.Get() << ConstData("abc"), BIOWriteFailed);
}

TEST_F(AutoBIOTest, FileBIOs)
{
    TemporaryDirectory directory;
    const std::string path = directory.Path() + "/file.bin";
    EXPECT_THROW(NewFileReadBIO(FileLocation(path.c_str())), BIO_read_filenameFailed);
    EXPECT_THROW(NewFileWriteBIO(FileLocation((directory.Path() + "/no/dir").c_str())), BIO_write_filenameFailed);

    std::ofstream(path) << "a much longer old content";
    {
        AutoBIO writer = NewFileWriteBIO(FileLocation(path.c_str()));
        writer.Get() << ConstData("new");
        FlushBIO(writer);
    }
    std::stringstream contents;
    contents << std::ifstream(path).rdbuf();
    EXPECT_EQ(contents.str(), "new");
    AutoBIO reader = NewFileReadBIO(FileLocation(path.c_str()));
    EXPECT_EQ(ReadAll(reader), "new");
}

TEST_F(AutoBIOTest, DequeOwnsItsChain)
{
    AutoBIODeque chain(NewBIO(KIV_CRYPTO(BIO_f_base64)()));
    AutoBIO sink = NewBIO(KIV_CRYPTO(BIO_s_mem)());
    BIO* second = sink.Get();
    chain.PushBack(std::move(sink));
    EXPECT_EQ(sink.Get(), nullptr);
    BIO* head = chain.Head();
    ASSERT_EQ(KIV_CRYPTO(BIO_next)(head), second);

    AutoBIO popped = chain.PopFront();
    EXPECT_EQ(popped.Get(), head);
    EXPECT_EQ(chain.Head(), second);
    EXPECT_EQ(KIV_CRYPTO(BIO_next)(popped), nullptr);

    // Assigning a new chain frees the old one (the leak checker sees the rest).
    chain = AutoBIODeque(std::move(popped));
    chain.PushBack(NewBIO(KIV_CRYPTO(BIO_s_null)()));
    AutoBIODeque empty;
    EXPECT_EQ(empty.PopFront().Get(), nullptr);
    empty.PushBack(NewBIO(KIV_CRYPTO(BIO_s_null)()));
    EXPECT_FALSE(empty.Empty());
}

} // namespace
