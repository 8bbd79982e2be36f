// DER elements from outside: cutting elements off a stream, decoding them as the crypto library's types,
// and the chunked OCTET STRING of streaming envelopes, each read whole and in the input's cuts with the
// same outcome.

#include <cstdint>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "core/ExpandableBuffer.h"
#include "core/ReadASN1.h"
#include "crypto/ASN1Decode.h"
#include "crypto/ASN1IndefiniteStringDecoder.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"
#include "fuzz/crypto/FuzzCrypto.h"

namespace {

// Logs the raw bytes of each element before trying to decode it, so a difference in where the
// stream was cut shows even when both decodes fail. A failed decode is caught inside the loop and
// logged by exception type, and the next element is still read. A failed ReadASN1 leaves the loop,
// and its type is added after the elements already logged. At most 64 elements are read.
std::string Elements(fuzz::CutInput input)
{
    std::string log;
    fuzz::CutReader reader(input);
    try {
        for (int i = 0; i < 64 && !reader.Finished(); ++i) {
            ExpandableBuffer<512> element;
            ReadASN1(reader, element);
            log.append(reinterpret_cast<const char*>(element.start), element.FilledLength());
            log += "|";
            const ConstData der = element.Filled();
            try {
                // The type comes from the element's position, not its content: elements 0 and 3
                // are decoded as ASN1_OBJECT, 1 as ASN1_INTEGER, 2 as X509_ALGOR. Both readings
                // therefore try the same type on the same element.
                switch (i % 3) {
                case 0: ASN1Decode<ASN1_OBJECT>(der); break;
                case 1: ASN1Decode<ASN1_INTEGER>(der); break;
                default: ASN1Decode<X509_ALGOR>(der); break;
                }
                log += "decoded|";
            } catch (const DebuggableException& e) {
                log += std::string(typeid(e).name()) + "|";
            }
        }
    } catch (const DebuggableException& e) {
        log += std::string("error ") + typeid(e).name();
    }
    return log;
}

std::string RecipientSet(fuzz::CutInput input)
{
    fuzz::CutReader reader(input);
    try {
        ASN1DecodeSet<PKCS7_RECIP_INFO>(reader);
        return "decoded";
    } catch (const DebuggableException& e) {
        return std::string("error ") + typeid(e).name();
    }
}

std::string ChunkedString(fuzz::CutInput input)
{
    std::string content;
    fuzz::CutReader source(input);
    try {
        ASN1IndefiniteStringDecoder decoder;
        DataReader& in = decoder(source);
        unsigned char storage[97];
        while (!in.Finished()) {
            // A fresh Buffer over the same storage starts each round, and position minus storage
            // is the count written in that round, at most 97 bytes.
            Buffer buffer(storage, storage + sizeof storage);
            in >> buffer;
            content.append(reinterpret_cast<const char*>(storage), buffer.position - storage);
        }
    } catch (const DebuggableException& e) {
        // Content gathered before the error is dropped, so the outcome does not depend on how much
        // had come out by then.
        return std::string("error ") + typeid(e).name();
    }
    return content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::StartCrypto();
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    fuzz::SameOutcome(Elements(whole), Elements(cut));
    fuzz::SameOutcome(RecipientSet(whole), RecipientSet(cut));
    fuzz::SameOutcome(ChunkedString(whole), ChunkedString(cut));
    return 0;
}
