#include "site/HeaderTranscoder.h"

HeaderTranscoder<UTF8>::HeaderTranscoder() : m_collector(m_text), m_transcoder(m_collector), m_run(*this) {}

DataReceiver& HeaderTranscoder<UTF8>::operator()(std::string& output)
{
    m_output = &output;
    return m_decoder(*this);
}

void HeaderTranscoder<UTF8>::Start() { m_text.clear(); }

DataReceiver& HeaderTranscoder<UTF8>::UseDefaultCharacterSet()
{
    m_run.Use(ConstData("iso-8859-1"));
    return m_run;
}

DataReceiver& HeaderTranscoder<UTF8>::UseCharacterSet(ConstData name)
{
    m_run.Use(name);
    return m_run;
}

void HeaderTranscoder<UTF8>::ReceiveEnd()
{
    if (m_output)
        *m_output = m_text;
}

void HeaderTranscoder<UTF8>::Collector::Receive(ConstArrayOf<uint8_t> units)
{
    m_text.append(reinterpret_cast<const char*>(units.begin()), units.Count());
}

void HeaderTranscoder<UTF8>::Run::Start() { m_owner.m_transcoder.Start(m_characterSet); }

void HeaderTranscoder<UTF8>::Run::Receive(ConstData data)
{
    m_owner.m_transcoder.Receive(ConstArrayOf<uint8_t>(data.begin(), data.Length()));
}

void HeaderTranscoder<UTF8>::Run::ReceiveEnd() { m_owner.m_transcoder.ReceiveEnd(); }
