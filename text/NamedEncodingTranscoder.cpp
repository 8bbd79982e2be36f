#include "text/NamedEncodingTranscoder.h"

namespace {

// The failure as thrown: the status and the call, never the characters at which it stopped.
[[noreturn]] void ThrowFailure(const CharacterSetResult& result)
{
    CharacterSetResult thrown(result);
    thrown.invalidCharacters.clear();
    ThrowCharacterSetResult(thrown);
}

}  // namespace

AutoUString<IANANamedTextEncoding> Transcoder<IANANamedTextEncoding, UTF8>::operator()(
    const UStringRef<UTF8>& text, CharacterSet::InvalidCharacterAction action) const
{
    const CharacterSet set(target.Name(), action, true);
    AutoUString<IANANamedTextEncoding> converted;
    const CharacterSetResult result = set.ConvertFromUTF8(text, converted);
    if (!result.IsSuccess()) ThrowFailure(result);
    if (text.IsEmpty()) converted.SetEncoding(IANANamedTextEncoding(ConstData(set.Name().data(), set.Name().size())));
    return converted;
}

AutoUString<UTF8> Transcoder<UTF8, IANANamedTextEncoding>::operator()(
    const UStringRef<IANANamedTextEncoding>& text, CharacterSet::InvalidCharacterAction action) const
{
    const CharacterSet set(text.Encoding().Name(), action, true);
    AutoUString<UTF8> converted;
    const CharacterSetResult result = set.ConvertToUTF8(text, converted);
    if (!result.IsSuccess()) ThrowFailure(result);
    return converted;
}

SimpleIANATranscoder<UTF8>::SimpleIANATranscoder(UTextReceiver<UTF8>& downstream)
    : m_downstream(&downstream),
      m_asciiTranscoder(downstream),
      m_asciiRoute(m_asciiTranscoder),
      m_latin1Transcoder(downstream),
      m_latin1Route(m_latin1Transcoder),
      m_utf8Route(downstream)
{
}

void SimpleIANATranscoder<UTF8>::Start(const IANANamedTextEncoding& encoding)
{
    m_route = nullptr;
    if (encoding == IANANamedTextEncoding(ConstData("utf-8")))
        m_route = &m_utf8Route;
    else if (encoding == IANANamedTextEncoding(ConstData("iso-8859-1")))
        m_route = &m_latin1Route;
    else if (encoding == IANANamedTextEncoding(ConstData("us-ascii")))
        m_route = &m_asciiRoute;
    else
        throw EncodingUnknownToSimpleIANATranscoder();
    m_route->Start();
}

void SimpleIANATranscoder<UTF8>::Receive(ConstArrayOf<uint8_t> units)
{
    if (m_route == nullptr) throw EncodingUnknownToSimpleIANATranscoder();
    m_route->Receive(ConstData(units.begin(), units.end()));
}

void SimpleIANATranscoder<UTF8>::ReceiveEnd()
{
    if (m_route == nullptr) throw EncodingUnknownToSimpleIANATranscoder();
    m_route->ReceiveEnd();
}
