#include "platform/FileCompression.h"

#include <gtest/gtest.h>

#include <string>

#include "FileTestSupport.h"
#include "core/StartReceiveAndEnd.h"
#include "core/StringReceiver.h"
#include "platform/FileReading.h"
#include "platform/ZlibFilter.h"

namespace {

const std::string signature("##SC001\0", 8);

// A stand-in for the site layer's format: the signature, the size hint as 4 bytes, a zlib body.
class WriterDouble : public DataReceiver {
public:
    WriterDouble(UnixPlatform::FileWritingPath& path, uint64_t hint) : sink(), hint(hint) { sink(path, 0); }

    using DataReceiver::Receive;
    void Start() override
    {
        sink.Start();
        std::string head = signature;
        for (int i = 0; i < 4; ++i)
            head += static_cast<char>((hint >> (8 * i)) & 0xFF);
        sink.Receive(ConstData(head.data(), head.size()));
        deflater(sink);
    }
    void Receive(ConstData d) override { deflater.Receive(d); }
    void ReceiveEnd() override { deflater.ReceiveEnd(); }

private:
    // The deflater ends the sink, which ends the file.
    FileDataSink sink;
    ZlibCompressingDataMaker deflater;
    uint64_t hint;
};

class FormatDouble : public CompressedFileFormat {
public:
    std::unique_ptr<DataReceiver> MakeWriter(UnixPlatform::FileWritingPath& destination,
                                             uint64_t sizeHint) const override
    {
        lastHint = sizeHint;
        return std::make_unique<WriterDouble>(destination, sizeHint);
    }
    void Read(const FileLocation& source, DataReceiver& plain) const override
    {
        std::string bytes;
        StringReceiver collect(bytes);
        ReadFile(source, collect, 0, nullptr);
        if (bytes.compare(0, 8, signature) != 0)
            throw FormatMissing();
        ZlibDecompressingDataMaker inflater;
        StartReceiveAndEnd(inflater(plain), ConstData(bytes.data() + 12, bytes.data() + bytes.size()));
    }
    struct FormatMissing {};
    mutable uint64_t lastHint = 0;
};

class FileCompressionTest : public ::testing::Test {
protected:
    void SetUp() override { SetCompressedFileFormat(&format); }
    void TearDown() override { SetCompressedFileFormat(nullptr); }
    FormatDouble format;
    filetest::TempDir dir;
};

TEST_F(FileCompressionTest, CompressThenUncompressReproducesTheFile)
{
    std::string content;
    for (int i = 0; i < 50000; ++i)
        content += static_cast<char>((i * 7919) % 251);
    filetest::WriteFile(dir / "plain", content);
    // An older, longer destination is truncated, not overlaid.
    filetest::WriteFile(dir / "back", std::string(200000, 'z'));

    CompressFile(dir.Location("plain"), dir.Location("packed"));
    const std::string packed = filetest::ReadFileBytes(dir / "packed");
    EXPECT_EQ(packed.compare(0, 8, signature), 0);
    EXPECT_LT(packed.size(), content.size());
    EXPECT_EQ(format.lastHint, content.size());

    UncompressFile(dir.Location("packed"), dir.Location("back"));
    EXPECT_EQ(filetest::ReadFileBytes(dir / "back"), content);
}

TEST_F(FileCompressionTest, EmptyFileAndMissingSource)
{
    filetest::WriteFile(dir / "empty", "");
    CompressFile(dir.Location("empty"), dir.Location("packed"));
    UncompressFile(dir.Location("packed"), dir.Location("back"));
    EXPECT_EQ(filetest::ReadFileBytes(dir / "back"), "");

    EXPECT_ANY_THROW(CompressFile(dir.Location("missing"), dir.Location("other")));
    EXPECT_FALSE(filetest::Exists(dir / "other"));
}

TEST(FileCompression, WithoutAnInstalledFormatNothingIsWritten)
{
    filetest::TempDir dir;
    filetest::WriteFile(dir / "plain", "abc");
    EXPECT_THROW(CompressFile(dir.Location("plain"), dir.Location("packed")), CompressedFileFormatMissing);
    EXPECT_THROW(UncompressFile(dir.Location("plain"), dir.Location("back")), CompressedFileFormatMissing);
    EXPECT_FALSE(filetest::Exists(dir / "packed"));
    EXPECT_FALSE(filetest::Exists(dir / "back"));
}

}  // namespace
