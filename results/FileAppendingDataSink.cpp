/*
 * Appends a stream to a file, with m_file being open as the sole mark that the bytes past
 * m_startLength are still provisional.
 */
#include "results/FileAppendingDataSink.h"

FileAppendingDataSink::~FileAppendingDataSink()
{
    Reset();
}

DataReceiver& FileAppendingDataSink::operator()(const FileLocation& target)
{
    Reset();
    m_target = target;
    return *this;
}

void FileAppendingDataSink::Start()
{
    Reset();
    m_file.OpenExistingOrNew(m_target);
    m_startLength = m_file.Length();
    m_writer.Start(m_file, m_startLength);
}

void FileAppendingDataSink::Receive(ConstData data)
{
    m_writer << data;
}

void FileAppendingDataSink::ReceiveEnd()
{
    m_file.Close();
}

void FileAppendingDataSink::Reset()
{
    if (!m_file.IsOpen())
        return;
    try {
        m_file.SetLength(m_startLength);
    } catch (...) {
    }
    // Tried separately, so a failed cut does not leave the file open.
    try {
        m_file.Close();
    } catch (...) {
    }
}
