#pragma once
// HeaderTranscoder<UTF8>: turns the raw value of an RFC 2047 header-text field into UTF-8. Text outside
// encoded words is read as ISO-8859-1; encoded words are decoded and converted from their character set,
// which must be "utf-8", "iso-8859-1" or "us-ascii" (anything else throws
// EncodingUnknownToSimpleIANATranscoder); the pieces are joined.

#include <string>

#include "core/DataReceiver.h"
#include "formats/MulticharsetTextReceiver.h"
#include "formats/TextHeaderDecoder.h"
#include "text/IANANamedTextEncoding.h"
#include "text/NamedEncodingTranscoder.h"
#include "text/TextEncodingDataLabeller.h"
#include "text/UTextReceiver.h"

template <class To>
class HeaderTranscoder;

template <>
class HeaderTranscoder<UTF8> : private MulticharsetTextReceiver {
public:
    HeaderTranscoder();
    HeaderTranscoder(const HeaderTranscoder&) = delete;
    HeaderTranscoder& operator=(const HeaderTranscoder&) = delete;

    // The receiver of the raw value; the result is stored in `output` at its end.
    DataReceiver& operator()(std::string& output);

private:
    // Each run of text: its bytes labelled with its character set, through the transcoder.
    class Run : public DataReceiver {
    public:
        explicit Run(HeaderTranscoder& owner) : m_owner(owner) {}
        void Use(ConstData characterSet) { m_characterSet = IANANamedTextEncoding(characterSet); }
        using DataReceiver::Receive;
        void Start() override;
        void Receive(ConstData data) override;
        void ReceiveEnd() override;

    private:
        HeaderTranscoder& m_owner;
        IANANamedTextEncoding m_characterSet;
    };

    // Collects the converted text.
    class Collector : public UTextReceiver<UTF8> {
    public:
        explicit Collector(std::string& text) : m_text(text) {}
        void Receive(ConstArrayOf<uint8_t> units) override;

    private:
        std::string& m_text;
    };

    void Start() override;
    DataReceiver& UseDefaultCharacterSet() override;
    DataReceiver& UseCharacterSet(ConstData name) override;
    void ReceiveEnd() override;

    std::string* m_output = nullptr;
    std::string m_text;
    Collector m_collector;
    TextHeaderDecoder m_decoder;
    SimpleIANATranscoder<UTF8> m_transcoder;
    Run m_run;
};
