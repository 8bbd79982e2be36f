/*
 * Test receivers that write the calls made on them into a short log, and two functions that feed a
 * text to a receiver in one piece or byte by byte. Pieces of data are joined in the log, so input
 * that was cut differently gives the same string.
 */
#include "StreamRecorders.h"

#include <string>

std::string Str(ConstData data) { return std::string(data.Chars(), data.Length()); }
ConstData Bytes(const std::string& s) { return ConstData(s.data(), s.size()); }

void DataRecorder::Start()
{
    log += "S";
    // Makes the next data open a new bracket.
    m_inText = false;
}

void DataRecorder::Receive(ConstData data)
{
    // Without this an empty piece would log "<>" and make the log depend on the cuts.
    if (data.IsEmpty())
        return;
    if (!m_inText)
        log += "<";
    else
        log.pop_back();
    log += Str(data) + ">";
    m_inText = true;
}

void DataRecorder::ReceiveEnd()
{
    log += "E";
    m_inText = false;
}

void LineRecorder::Start(uint64_t position) { log += "S@" + std::to_string(position); }
void LineRecorder::Receive(ConstData text) { log += Str(text); }
void LineRecorder::ReceiveLineBreak(Range<uint64_t> r)
{
    log += "|" + std::to_string(r.begin) + "-" + std::to_string(r.end);
}
void LineRecorder::ReceiveEnd(uint64_t position) { log += "E@" + std::to_string(position); }

void MessageRecorder::Start(uint64_t position) { m_log += "S@" + std::to_string(position) + " "; }

DataReceiver& MessageRecorder::StartField(uint64_t position, ConstData name)
{
    m_log += "F@" + std::to_string(position) + " " + Str(name) + "=";
    // The value recorder appends straight to this log, so the field's data lands right behind the
    // name.
    m_value.log = &m_log;
    return m_value;
}

void MessageRecorder::EndField(uint64_t position) { m_log += " EF@" + std::to_string(position) + " "; }

LineReceiver& MessageRecorder::StartBody(uint64_t position)
{
    m_log += "B@" + std::to_string(position) + "{";
    // The body has a log of its own, which ReceiveEnd copies in; clearing it drops the previous
    // message's body.
    m_body.log.clear();
    m_bodyStarted = true;
    return m_body;
}

void MessageRecorder::ReceiveEnd(uint64_t position)
{
    if (m_bodyStarted)
        m_log += m_body.log + "} ";
    m_bodyStarted = false;
    m_log += "E@" + std::to_string(position);
}

std::string MessageRecorder::Log() const { return m_log; }

void FeedWhole(DataReceiver& receiver, const std::string& text)
{
    receiver.Start();
    receiver.Receive(Bytes(text));
    receiver.ReceiveEnd();
}

void FeedBytewise(DataReceiver& receiver, const std::string& text)
{
    receiver.Start();
    // An empty text leads to no Receive call here, whereas FeedWhole makes one of length zero.
    for (std::size_t i = 0; i < text.size(); ++i)
        receiver.Receive(ConstData(text.data() + i, 1));
    receiver.ReceiveEnd();
}
