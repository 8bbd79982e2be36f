// The header and percent decodings: encoded words in a header value, the Q encoding, and "%" escapes, each
// fed whole and in the cuts the input chooses; the decoded outcome must be the same.

#include <cstdint>
#include <string>
#include <typeinfo>

#include "core/Buffer.h"
#include "core/DebuggableException.h"
#include "formats/MulticharsetTextReceiver.h"
#include "formats/QDecodingDataMaker.h"
#include "formats/TextHeaderDecoder.h"
#include "formats/URLDecoder.h"
#include "formats/URLEncodedData.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"

namespace {

class CharsetLog : public MulticharsetTextReceiver {
public:
    void Start() override { log += "{"; }
    DataReceiver& UseDefaultCharacterSet() override
    {
        Close();
        log += "[default]";
        return m_text;
    }
    DataReceiver& UseCharacterSet(ConstData name) override
    {
        Close();
        log += "[" + std::string(name.Chars(), name.Length()) + "]";
        return m_text;
    }
    void ReceiveEnd() override
    {
        Close();
        log += "}";
    }
    std::string log;

private:
    void Close()
    {
        log += m_text.log;
        m_text.log.clear();
    }
    fuzz::DataLog m_text;
};

template <class Feed>
std::string Outcome(fuzz::CutInput input, Feed feed)
{
    std::string log;
    try {
        feed(input, log);
    } catch (const DebuggableException& e) {
        log = std::string("error ") + typeid(e).name(); // where it stopped may depend on the cuts
    }
    return log;
}

void EncodedWords(fuzz::CutInput input, std::string& log)
{
    CharsetLog text;
    TextHeaderDecoder decoder;
    DataReceiver& in = decoder(text);
    in.Start();
    fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { in.Receive(ConstData(p, p + n)); });
    in.ReceiveEnd();
    log = text.log;
}

void QEncoding(fuzz::CutInput input, std::string& log)
{
    fuzz::DataLog out;
    QDecodingDataMaker decoder;
    DataReceiver& in = decoder(out);
    in.Start();
    fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { in.Receive(ConstData(p, p + n)); });
    in.ReceiveEnd();
    log = out.log;
}

void PercentEscapes(fuzz::CutInput input, std::string& log)
{
    URLDecoder decoder;
    BufferOfSize<7> out; // small, so that the filter also stops for want of room
    const auto drain = [&] {
        log.append(reinterpret_cast<const char*>(out.Filled().begin()), out.FilledLength());
        out.Clear();
    };
    fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) {
        ConstBuffer in(p, p + n);
        while (!in.AtEnd()) {
            decoder(in, out);
            drain();
        }
    });
    while (!decoder.Flushed()) {
        decoder.Flush(out);
        drain();
    }
    // The one-pass decoding of a view must agree with the filter.
    URLEncodedData view(input.payload, input.payload + input.size);
    std::string direct(input.size, '\0');
    Buffer buffer(Data(reinterpret_cast<unsigned char*>(&direct[0]), input.size));
    view.DecodeInto(buffer);
    direct.resize(buffer.position - reinterpret_cast<unsigned char*>(&direct[0]));
    if (direct != log)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    fuzz::SameOutcome(Outcome(whole, EncodedWords), Outcome(cut, EncodedWords));
    fuzz::SameOutcome(Outcome(whole, QEncoding), Outcome(cut, QEncoding));
    fuzz::SameOutcome(Outcome(whole, PercentEscapes), Outcome(cut, PercentEscapes));
    return 0;
}
