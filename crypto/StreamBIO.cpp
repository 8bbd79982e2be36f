/*
 * Two method tables connect OpenSSL's BIO calls to the streams: the library passes a callback the
 * BIO, and the callback gets the stream from the BIO's data pointer, where NewStreamBIO stored it.
 * The tables hold no stream, so all BIOs of one kind share a table. Bytes pass directly between
 * the library's memory and the stream, with nothing held back in between.
 */
#include "crypto/StreamBIO.h"

#include "crypto/CryptoFunctions.h"

#include <cstring>

namespace {

constexpr int kSourceSinkType = BIO_TYPE_SOURCE_SINK;

// The pointer has to be stored as a DataReader*, as NewReadingBIO does; a derived object's address
// might differ.
DataReader& ReaderOf(BIO* bio)
{
    return *static_cast<DataReader*>(KIV_CRYPTO(BIO_get_data)(bio));
}

ByteSink& WriterOf(BIO* bio)
{
    return *static_cast<ByteSink*>(KIV_CRYPTO(BIO_get_data)(bio));
}

int ReaderRead(BIO* bio, char* out, int length)
{
    try {
        DataReader& reader = ReaderOf(bio);
        // 0 tells the library that the data has ended; a failure is -1.
        if (reader.Finished() || length <= 0)
            return 0;
        auto* begin = reinterpret_cast<unsigned char*>(out);
        Buffer buffer(begin, begin + length);
        reader >> buffer;
        // What the reader left free was not read: 100 asked for with 30 still free gives 70.
        return static_cast<int>(length - static_cast<int>(buffer.FreeSpace()));
    } catch (...) {
        return -1;
    }
}

long ReaderControl(BIO* bio, int command, long, void*)
{
    try {
        switch (command) {
        case BIO_CTRL_EOF:
            return ReaderOf(bio).Finished() ? 1 : 0;
        case BIO_CTRL_PENDING:
            // Says only that something is left, not how many bytes.
            return ReaderOf(bio).Finished() ? 0 : 1;
        default:
            return 0;
        }
    } catch (...) {
        return 0;
    }
}

int WriterWrite(BIO* bio, const char* bytes, int length)
{
    try {
        if (length > 0)
            WriterOf(bio) << ConstData(bytes, bytes + length);
        return length;
    } catch (...) {
        return -1;
    }
}

int WriterPuts(BIO* bio, const char* text)
{
    try {
        const std::size_t length = std::strlen(text);
        WriterOf(bio) << ConstData(text, text + length);
        return static_cast<int>(length);
    } catch (...) {
        return -1;
    }
}

long WriterControl(BIO*, int command, long, void*)
{
    // Nothing is buffered here, so a flush succeeds at once; a 0 would look like a failed flush to
    // library code that checks it.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int LeaveStreamAlone(BIO*)
{
    return 1;
}

// The two method tables, made once on first use (after start-up) and kept for the process.
const BIO_METHOD* ReadingMethod()
{
    // If the lambda throws, the static stays unset and the next call tries again.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = KIV_CRYPTO(BIO_meth_new)(kSourceSinkType, "data reader");
        if (m == nullptr)
            throw NewBIOFailed();
        KIV_CRYPTO(BIO_meth_set_read)(m, &ReaderRead);
        KIV_CRYPTO(BIO_meth_set_ctrl)(m, &ReaderControl);
        KIV_CRYPTO(BIO_meth_set_destroy)(m, &LeaveStreamAlone);
        return m;
    }();
    return method;
}

const BIO_METHOD* WritingMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = KIV_CRYPTO(BIO_meth_new)(kSourceSinkType, "data writer");
        if (m == nullptr)
            throw NewBIOFailed();
        KIV_CRYPTO(BIO_meth_set_write)(m, &WriterWrite);
        KIV_CRYPTO(BIO_meth_set_puts)(m, &WriterPuts);
        KIV_CRYPTO(BIO_meth_set_ctrl)(m, &WriterControl);
        KIV_CRYPTO(BIO_meth_set_destroy)(m, &LeaveStreamAlone);
        return m;
    }();
    return method;
}

AutoBIO NewStreamBIO(const BIO_METHOD* method, void* stream)
{
    AutoBIO bio = NewBIO(method);
    // The callbacks dereference this pointer, so it is stored before the BIO is marked ready.
    KIV_CRYPTO(BIO_set_data)(bio, stream);
    KIV_CRYPTO(BIO_set_init)(bio, 1);
    return bio;
}

} // namespace

AutoBIO NewReadingBIO(DataReader& reader)
{
    return NewStreamBIO(ReadingMethod(), &reader);
}

AutoBIO NewWritingBIO(ByteSink& writer)
{
    return NewStreamBIO(WritingMethod(), &writer);
}
