#pragma once

// FileReplacingDataSink: a DataReceiver that replaces a file whole. Start creates a uniquely named temporary
// file (hint "tavrix") beside the hint location; ReceiveEnd forces it to disk, closes it, moves it over the
// destination and forces the destination's directory to disk (a failed sync throws, the file already moved).
// A stream abandoned before ReceiveEnd (Reset, destruction) deletes the temporary file and leaves the
// destination as it was. Given an existing file to reuse, Start takes it as the temporary file (emptied) in place
// of making one, and makes one as usual when it is not there.
//
// It belongs to the core types' push streams but is written on the file layer, so it sits beside it.

#include "core/DataReceiver.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"

class FileReplacingDataSink : public virtual DataReceiver {
public:
    FileReplacingDataSink() = default;
    ~FileReplacingDataSink() override;

    // Reset() first, then remembers both locations.
    DataReceiver& operator()(const FileLocation& destination, const FileLocation& hint);
    // The same, with a file of the caller's to write over; from here on it is this sink's.
    DataReceiver& operator()(const FileLocation& destination, const FileLocation& hint, const FileLocation& reuse);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

    // When the temporary file is still open: closes and deletes it.
    void Reset();

    const FileLocation& TemporaryLocation() const { return m_temporary; }

private:
    FileLocation m_hint;
    FileLocation m_destination;
    FileLocation m_reuse;
    FileLocation m_temporary;
    FileWritingPath m_path;
    FileWriter m_writer;
};
