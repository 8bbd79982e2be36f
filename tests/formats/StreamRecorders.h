#pragma once
// Test doubles that record stream events as text, so that a whole event sequence compares as one string,
// and feeders that push a text whole or one byte per call.

#include <cstdint>
#include <string>

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineReceiver.h"
#include "formats/MessageReceiver.h"

// "S" Start, "<text>" each Receive, "E" ReceiveEnd; pieces are joined, so any division gives the same log.
class DataRecorder : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;
    std::string log;

private:
    bool m_inText = false;
};

// "S@p" Start, text pieces joined, "|a-b" line breaks, "E@p" ReceiveEnd.
class LineRecorder : public LineReceiver {
public:
    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;
    std::string log;
};

// "S@p", "F@p name=[value]", "EF@p", "B@p{body lines log}", "E@p".
class MessageRecorder : public MessageReceiver {
public:
    void Start(uint64_t position) override;
    DataReceiver& StartField(uint64_t position, ConstData name) override;
    void EndField(uint64_t position) override;
    LineReceiver& StartBody(uint64_t position) override;
    void ReceiveEnd(uint64_t position) override;
    std::string Log() const;

private:
    class Value : public DataReceiver {
    public:
        using DataReceiver::Receive;
        void Start() override { *log += "["; }
        void Receive(ConstData data) override { log->append(data.Chars(), data.Length()); }
        void ReceiveEnd() override { *log += "]"; }
        std::string* log = nullptr;
    };
    std::string m_log;
    Value m_value;
    LineRecorder m_body;
    bool m_bodyStarted = false;
};

std::string Str(ConstData data);
ConstData Bytes(const std::string& s);

// Start, the text in one Receive (or one byte per Receive), ReceiveEnd.
void FeedWhole(DataReceiver& receiver, const std::string& text);
void FeedBytewise(DataReceiver& receiver, const std::string& text);
