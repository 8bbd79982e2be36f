/*
 * Drives two stream filters into the recorders and compares the logs. SignatureRemover sits behind
 * a MultipartSplitter and lets one part through, while CompressionRemover inflates streams that
 * start with the signature and hands on others as they are. Input is fed both whole and byte by
 * byte, since the result must not depend on where it is cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "StreamRecorders.h"
#include "core/LineMaker.h"
#include "formats/CompressedFileSignature.h"
#include "formats/CompressionRemover.h"
#include "formats/MultipartSplitter.h"
#include "formats/SignatureRemover.h"
#include "platform/ZlibFilter.h"

namespace {

TEST(SignatureRemover, PassesOnlyTheFirstPart)
{
    // The chain is built from its far end: lines feeds splitter, splitter feeds remover, remover
    // feeds content.
    LineRecorder content;
    SignatureRemover remover(content);
    MultipartSplitter splitter(remover, U8("b"));
    const std::string body = "--b\nsigned\ntext\n--b\nsignature\n--b--\n";
    LineMaker lines(splitter);
    FeedWhole(lines, body);
    // "--b\n" fills bytes 0 to 3, so the part starts at 4. "signed" ends at 10, its line break is
    // 10-11 and "text" ends at 15. The line break before the next boundary is not part of the
    // content.
    EXPECT_EQ(content.log, "S@4signed|10-11textE@15");
    EXPECT_EQ(remover.PassedPart().begin, 4u);
    EXPECT_EQ(remover.PassedPart().end, 15u);
    FeedWhole(lines, body);
    EXPECT_EQ(content.log, "S@4signed|10-11textE@15");  // closed until Reset
    remover.Reset();
    FeedBytewise(lines, body);
    EXPECT_EQ(content.log, "S@4signed|10-11textE@15S@4signed|10-11textE@15");
}

std::string Remove(const std::string& stream, bool bytewise)
{
    DataRecorder out;
    CompressionRemover remover(out);
    if (bytewise)
        FeedBytewise(remover, stream);
    else
        FeedWhole(remover, stream);
    return out.log;
}

TEST(CompressionRemover, InflatesCompressedStreams)
{
    EXPECT_EQ(Str(CompressedFileSignature()), std::string("##SC001\0", 8));
    const std::string plain(5000, 'p');
    // The four bytes between signature and zlib data must not show up in the output.
    const std::string compressed = Str(CompressedFileSignature()) + std::string("\x01\x02\x03\x04", 4) + Compress(Bytes(plain));
    EXPECT_EQ(Remove(compressed, false), "S<" + plain + ">E");
    EXPECT_EQ(Remove(compressed, true), "S<" + plain + ">E");
    // Without its last six bytes the zlib stream is incomplete, which must throw and not pass as a
    // short result.
    EXPECT_THROW(Remove(compressed.substr(0, compressed.size() - 6), false), ZlibException);

    // The same remover reads a second compressed stream.
    DataRecorder out;
    CompressionRemover remover(out);
    FeedWhole(remover, compressed);
    FeedWhole(remover, compressed);
    EXPECT_EQ(out.log, "S<" + plain + ">ES<" + plain + ">E");
}

TEST(CompressionRemover, PassesPlainStreamsUnchanged)
{
    // The explicit lengths keep the embedded null bytes. The 11-byte case has the whole signature
    // but only three of the four bytes that follow it in a compressed stream, so it counts as
    // plain.
    for (const std::string& stream : {std::string(), std::string("short"), std::string("##SC00x\0abcd", 12),
                                      std::string("##SC001\0abc", 11), std::string(10000, 'q')}) {
        const std::string expected = stream.empty() ? "SE" : "S<" + stream + ">E";
        EXPECT_EQ(Remove(stream, false), expected);
        EXPECT_EQ(Remove(stream, true), expected);
    }
}

}  // namespace
