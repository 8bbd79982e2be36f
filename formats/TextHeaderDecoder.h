#pragma once
// TextHeaderDecoder: finds the RFC 2047 encoded words ("=?" charset "?" B or Q "?" text "?=") in a header
// value and passes plain text and decoded text, each labelled with its character set, to a
// MulticharsetTextReceiver. White space between two adjacent encoded words is dropped. An encoded word
// that is not completed before the value ends is text; the text of a word whose "?=" never comes is
// decoded to the end. The output does not depend on how the value is divided among Receive calls.

#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "core/LineMaker.h"
#include "formats/Base64DecodingDataMaker.h"
#include "formats/MulticharsetTextReceiver.h"
#include "formats/QDecodingDataMaker.h"

class TextHeaderDecoder : public DataReceiver {
public:
    // An encoded word whose encoding is not one letter B, b, Q or q.
    class UnknownTransferEncodingTag : public DebuggableException {};

    TextHeaderDecoder() = default;
    DataReceiver& operator()(MulticharsetTextReceiver& receiver)
    {
        m_receiver = &receiver;
        return *this;
    }

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    enum class Step : unsigned char {
        passingPlainText,
        sawLeadingEqualSign,
        recordingCharacterSet,
        recordingEncoding,
        passingEncodedText,
        sawTrailingQuestionMark,
        eatingWhiteSpace,
        sawEqualSignAfterWord,  // white space and "=" after a word: the next byte tells whether a word follows
    };

    void TakeByte(unsigned char b);
    DataReceiver& DecoderForNamedEncoding();
    void EndCurrentEncoding();
    DataReceiver& Output();
    void Emit(unsigned char b);
    void Flush();
    void Hold(unsigned char b) { m_hold.Put(b); }
    void HoldAsText();

    MulticharsetTextReceiver* m_receiver = nullptr;
    DataReceiver* m_current = nullptr;
    enum Step m_step = Step::passingPlainText;
    BufferOfSize<256> m_text;  // bytes seen that are not held, not yet written
    BufferOfSize<85> m_hold;   // bytes that may belong to an encoded word
    LineMaker m_lineMaker;
    Base64DecodingDataMaker m_base64;
    QDecodingDataMaker m_q;
};
