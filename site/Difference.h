#pragma once
// The binary difference format: a stream of commands that rebuild a file from its previous version (the
// reference). Each command is one byte (high four bits the operation, low four bits the number of count
// bytes, 1 to 4), a little-endian count, and for "add" that many new bytes:
//   0x10 add the next count bytes      0x20 skip count reference bytes      0x40 copy count reference bytes
// DifferenceMaker parses a stream pushed at it and reports the commands to a DifferenceReceiver;
// DifferenceExpander is the receiver that applies them to a reference file and writes the result.

#include <cstdint>

#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "platform/FileReading.h"

class IllFormedDifferenceData : public DebuggableException {};

class DifferenceReceiver {
public:
    virtual ~DifferenceReceiver() = default;
    virtual void Start() {}
    virtual void AddNewData(ConstData data) = 0;
    virtual void SkipReferenceData(uint32_t count) = 0;
    virtual void CopyReferenceData(uint32_t count) = 0;
    virtual void ReceiveEnd() {}
};

class DifferenceMaker : public DataReceiver {
public:
    static constexpr unsigned char addOperation = 0x10;
    static constexpr unsigned char skipOperation = 0x20;
    static constexpr unsigned char copyOperation = 0x40;

    explicit DifferenceMaker(DifferenceReceiver& receiver) : m_receiver(&receiver) {}

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    // A stream that ends inside a command throws IllFormedDifferenceData.
    void ReceiveEnd() override;

private:
    void Execute();

    DifferenceReceiver* m_receiver;
    unsigned char m_operation = 0;
    uint32_t m_count = 0;
    unsigned m_countBytesExpected = 0;
    unsigned m_bitPosition = 0;
    uint32_t m_newDataExpected = 0;
};

// Applies the commands to a reference read from its reader's position and writes the result into the
// output (started and ended with the stream). Copying past the reference's end throws NoMoreData.
class DifferenceExpander : public DifferenceReceiver {
public:
    static constexpr unsigned copyPiece = 32768;

    DifferenceExpander(FileReader& reference, DataReceiver& output) : m_reference(reference), m_output(output) {}

    void Start() override { m_output.Start(); }
    void AddNewData(ConstData data) override { m_output.Receive(data); }
    void SkipReferenceData(uint32_t count) override;
    void CopyReferenceData(uint32_t count) override;
    void ReceiveEnd() override { m_output.ReceiveEnd(); }

private:
    FileReader& m_reference;
    DataReceiver& m_output;
};
