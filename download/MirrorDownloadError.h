#pragma once

// The codes of the download mirror page's short answers ("x-kiv-download-mirror-status") and the failure of
// a retry request, answered with its code and message.

#include <cstdint>

#include "text/ExceptionPL.h"

enum KIVMirrorDownloadState : uint32_t {
    KIVMirrorAnswer = 1,
    KIVMirrorInvalidCommand = 9,
    KIVMirrorIncorrectSubmitMethod = 11,
    KIVMirrorMissingActionID = 14,
};

class MirrorDownloadError : public ExceptionPL {
public:
    MirrorDownloadError(KIVMirrorDownloadState code, const UStringRef<UTF8>& message)
        : ExceptionPL(message), m_code(code)
    {
    }
    KIVMirrorDownloadState Code() const { return m_code; }

private:
    KIVMirrorDownloadState m_code;
};
