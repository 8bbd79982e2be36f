#pragma once

// A status change that the table of allowed changes forbids; the stored status stays as it was.

#include "download/DownloadStatus.h"
#include "text/ExceptionPL.h"

class InvalidDownloadStateChange : public ExceptionPL {
public:
    // "Invalid download state change ({from} -> {to})" with the two states' texts.
    InvalidDownloadStateChange(DownloadStatus::State from, DownloadStatus::State to);

    DownloadStatus::State From() const { return m_from; }
    DownloadStatus::State To() const { return m_to; }

private:
    DownloadStatus::State m_from;
    DownloadStatus::State m_to;
};
