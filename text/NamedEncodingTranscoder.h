#pragma once

// Conversion of text in an encoding known only by its name (IANANamedTextEncoding):
//   Transcoder<IANANamedTextEncoding, UTF8>   UTF-8 into the named target, through an ICU character set
//   Transcoder<UTF8, IANANamedTextEncoding>   text in its labelled encoding into UTF-8, the same way
//   Transcode<UTF8, IANANamedTextEncoding>    the latter with unconvertible characters substituted
//   StreamTranscoder<UTF8, IANANamedTextEncoding>
//                                             the streaming form for the three encodings MIME headers and
//                                             file lists use (UTF-8, ISO-8859-1, US-ASCII), through the
//                                             fixed-encoding transcoders and without ICU
//
// The ICU transcoders throw the CharacterSetResult of a failed conversion. What they throw names the ICU
// call and status but not the characters that failed: the text may be a stored secret, and its bytes must
// not reach an error text or a log.

#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "text/AutoUString.h"
#include "text/CharacterSet.h"
#include "text/IANANamedTextEncoding.h"
#include "text/TextEncodingDataLabeller.h"
#include "text/Transcoder.h"
#include "text/UStringRef.h"
#include "text/UTextReceiver.h"

template <>
struct Transcoder<IANANamedTextEncoding, UTF8> {
    explicit Transcoder(const IANANamedTextEncoding& targetEncoding) : target(targetEncoding) {}
    // The result is labelled with the character set's standardized name.
    AutoUString<IANANamedTextEncoding> operator()(const UStringRef<UTF8>& text,
                                                  CharacterSet::InvalidCharacterAction action) const;

    IANANamedTextEncoding target;
};

template <>
struct Transcoder<UTF8, IANANamedTextEncoding> {
    AutoUString<UTF8> operator()(const UStringRef<IANANamedTextEncoding>& text,
                                 CharacterSet::InvalidCharacterAction action) const;
    // Unconvertible characters substituted: the form Transcode<UTF8, IANANamedTextEncoding> uses.
    AutoUString<UTF8> operator()(const UStringRef<IANANamedTextEncoding>& text) const
    {
        return (*this)(text, CharacterSet::SubstituteInvalidCharacters);
    }
};

// StreamTranscoder<UTF8, IANANamedTextEncoding> was started with an encoding other than the three.
class EncodingUnknownToSimpleIANATranscoder : public DebuggableException {};

// Start chooses the route by the encoding's name ("utf-8", "iso-8859-1", "us-ascii" or an alias of them):
// UTF-8 passes unchanged and unvalidated; the others convert and fail with InvalidTextEncoding where the
// fixed transcoders do. Any other encoding throws EncodingUnknownToSimpleIANATranscoder, and the object
// must be started again before it receives more.
template <class To>
class SimpleIANATranscoder;

template <>
class SimpleIANATranscoder<UTF8> : public virtual UTextReceiver<IANANamedTextEncoding> {
public:
    explicit SimpleIANATranscoder(UTextReceiver<UTF8>& downstream);
    SimpleIANATranscoder(const SimpleIANATranscoder&) = delete;
    SimpleIANATranscoder& operator=(const SimpleIANATranscoder&) = delete;

    void Start(const IANANamedTextEncoding& encoding) override;
    void Receive(ConstArrayOf<uint8_t> units) override;
    void ReceiveEnd() override;

private:
    UTextReceiver<UTF8>* m_downstream;
    DataReceiver* m_route = nullptr;
    StreamTranscoder<UTF8, USAscii> m_asciiTranscoder;
    TextEncodingDataLabeller<USAscii> m_asciiRoute;
    StreamTranscoder<UTF8, Latin1> m_latin1Transcoder;
    TextEncodingDataLabeller<Latin1> m_latin1Route;
    TextEncodingDataLabeller<UTF8> m_utf8Route;
};

template <>
class StreamTranscoder<UTF8, IANANamedTextEncoding> : public SimpleIANATranscoder<UTF8> {
public:
    explicit StreamTranscoder(UTextReceiver<UTF8>& downstream) : SimpleIANATranscoder<UTF8>(downstream) {}
};
