// zlib and the compressed-file remover on outside bytes: inflating in zlib and gzip framing and removing the
// site content's compression, whole and in the input's cuts, must give the same outcome; and deflating
// the payload must inflate back to it.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "formats/CompressionRemover.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"
#include "platform/ZlibFilter.h"

namespace {

template <class Make>
std::string Outcome(fuzz::CutInput input, Make make)
{
    fuzz::DataLog out;
    try {
        auto receiver = make();
        DataReceiver& in = (*receiver)(out);
        in.Start();
        fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { in.Receive(ConstData(p, p + n)); });
        in.ReceiveEnd();
    } catch (const DebuggableException& e) {
        return std::string("error ") + typeid(e).name();
    }
    return out.log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    const auto remover = [] { return std::make_unique<CompressionRemover>(); };
    const auto inflater = [] { return std::make_unique<ZlibDataMaker>(ZlibFilter::inflateZlib); };
    const auto gunzip = [] { return std::make_unique<ZlibDataMaker>(ZlibFilter::inflateGzip); };
    fuzz::SameOutcome(Outcome(whole, remover), Outcome(cut, remover));
    fuzz::SameOutcome(Outcome(whole, inflater), Outcome(cut, inflater));
    fuzz::SameOutcome(Outcome(whole, gunzip), Outcome(cut, gunzip));

    const ConstData payload(whole.payload, whole.payload + whole.size);
    const std::string plain(payload.Chars(), payload.Length());
    const std::string deflated = Compress(payload);
    const std::string gzipped = CompressGzip(payload);
    if (Decompress(ConstData(deflated.data(), deflated.size())) != plain ||
        DecompressGzip(ConstData(gzipped.data(), gzipped.size())) != plain)
        std::abort();
    try {
        Decompress(payload);
    } catch (const DebuggableException&) {
    }
    return 0;
}
