// A multipart/signed message (as mastheads are published): split into its signed part, with the digests
// its "micalg" names, and its signature part, whole and in the input's cuts with the same outcome; the
// signature part is then read as a base64 PKCS#7 signature and its signers looked up.

#include <cstdint>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "core/LineMaker.h"
#include "crypto/AutoBIO.h"
#include "crypto/MultipartSigned.h"
#include "crypto/PKCS7Object.h"
#include "formats/Base64DecodingDataMaker.h"
#include "formats/MessageMaker.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"
#include "fuzz/crypto/FuzzCrypto.h"

namespace {

class PartLog : public MultipartSignedReceiver {
public:
    void Start() override { log += "start\n"; }
    LineReceiver& StartSignedPart(HashAlgorithmSet algorithms) override
    {
        log += "signed";
        for (const int32_t nid : algorithms)
            log += " " + std::to_string(nid);
        log += "\n";
        return m_signed;
    }
    LineReceiver& StartSignaturePart() override
    {
        log += "signature\n";
        m_signature(m_signatureBytes);
        return m_signaturePart(m_signatureBody);
    }
    void ReceiveEnd() override { log += "end\n"; }

    std::string Outcome() const { return log + m_signed.log + "|" + m_signatureBytes.log; }
    const std::string& SignatureBytes() const { return m_signatureBytes.log; }

private:
    // The signature part is a message of its own: its header is dropped, its body decoded.
    class SignatureBody : public IgnoreMessageReceiver {
    public:
        explicit SignatureBody(LineReceiver& body) : m_body(body) {}
        LineReceiver& StartBody(uint64_t) override { return m_body; }

    private:
        LineReceiver& m_body;
    };

    std::string log;
    fuzz::LineLog m_signed;
    Base64DecodingDataMaker m_signature;
    fuzz::DataLog m_signatureBytes;
    SignatureBody m_signatureBody{m_signature};
    MessageMaker m_signaturePart;
};

struct Split {
    std::string outcome;
    std::string signature;
};

Split Read(fuzz::CutInput input)
{
    PartLog parts;
    try {
        MultipartSignedSplitter splitter;
        MessageMaker message(splitter(parts));
        LineMaker lines(message);
        lines.Start();
        fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { lines.Receive(ConstData(p, p + n)); });
        lines.ReceiveEnd();
    } catch (const DebuggableException& e) {
        return Split{std::string("error ") + typeid(e).name(), ""};
    }
    return Split{parts.Outcome(), parts.SignatureBytes()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::StartCrypto();
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    const Split split = Read(whole);
    fuzz::SameOutcome(split.outcome, Read(cut).outcome);

    // The decoded signature, without the receivers' start and end marks.
    if (split.signature.size() < 2)
        return 0;
    const std::string der = split.signature.substr(1, split.signature.size() - 2);
    try {
        AutoBIO bio = NewBIO(ConstData(der.data(), der.size()));
        AutoPKCS7 signature = ReadPKCS7(bio);
        IsDetachedSignature(signature);
        GetSigners(signature, nullptr);
    } catch (const DebuggableException&) {
    }
    return 0;
}
