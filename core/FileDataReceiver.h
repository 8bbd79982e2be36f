#pragma once

// FileDataReceiver: writes a stream through a file writer (any ByteSink, such as platform/'s FileWriter).
// Opening and closing the file is the writer owner's business, so Start and ReceiveEnd do nothing.

#include "core/ByteSink.h"
#include "core/DataReceiver.h"

class FileDataReceiver : public DataReceiver {
public:
    explicit FileDataReceiver(ByteSink& writer) : m_writer(writer) {}

    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override { m_writer << data; }
    void ReceiveEnd() override {}

private:
    ByteSink& m_writer;
};
