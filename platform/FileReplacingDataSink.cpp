#include "platform/FileReplacingDataSink.h"

#include "platform/DurableWrite.h"
#include "platform/FileOperations.h"
#include "platform/TemporaryFiles.h"

FileReplacingDataSink::~FileReplacingDataSink() {
    try {
        Reset();
    } catch (...) {
    }
}

DataReceiver& FileReplacingDataSink::operator()(const FileLocation& destination, const FileLocation& hint) {
    Reset();
    m_destination = destination;
    m_hint = hint;
    m_reuse = FileLocation();
    return *this;
}

DataReceiver& FileReplacingDataSink::operator()(const FileLocation& destination, const FileLocation& hint,
                                                const FileLocation& reuse) {
    (*this)(destination, hint);
    m_reuse = reuse;
    return *this;
}

void FileReplacingDataSink::Start() {
    Reset();  // a stream started again abandons the unfinished one
    if (!m_reuse.IsEmpty()) {
        m_temporary = m_reuse;
        m_reuse = FileLocation();
        try {
            // Opened as it is, not created: a file made here would take the umask's mode, not the unique maker's.
            m_path.OpenExisting(m_temporary);
            m_path.SetLength(0);
            m_writer.Start(m_path, 0);
            return;
        } catch (...) {
            // Whatever became of it, a new file serves as well.
            try {
                Reset();
            } catch (...) {
            }
            m_temporary = FileLocation();
        }
    }
    m_temporary = CreateUniqueFileLocationWithHint(m_hint, U8("tavrix"));
    try {
        m_path.OpenNewOrAsNew(m_temporary);
    } catch (...) {
        DeleteFile(m_temporary);
        m_temporary = FileLocation();
        throw;
    }
    m_writer.Start(m_path, 0);
}

void FileReplacingDataSink::Receive(ConstData data) { m_writer << data; }

void FileReplacingDataSink::ReceiveEnd() {
    const FileLocation temporary = m_temporary;
    m_temporary = FileLocation();
    try {
        // The new content is on disk before it replaces the old, so a crash leaves one of the two whole.
        MoveIntoPlaceDurably(m_path, temporary, m_destination);
    } catch (...) {
        // The destination keeps its old content; the unfinished copy must not stay behind.
        try {
            if (m_path.IsOpen()) m_path.Close();
        } catch (...) {
        }
        try {
            DeleteFile(temporary);
        } catch (...) {
        }
        throw;
    }
}

void FileReplacingDataSink::Reset() {
    if (m_path.IsOpen()) {
        const FileLocation temporary = m_temporary;
        m_temporary = FileLocation();
        try {
            m_path.Close();
        } catch (...) {
            DeleteFile(temporary);
            throw;
        }
        DeleteFile(temporary);
    }
}
