#pragma once

// StatusUpdater: something that receives log lines and status lines and, in its wider form, progress
// reports and abort requests. The progress and abort operations do nothing by default.

#include "text/UStringRef.h"

class StatusUpdater {
public:
    virtual ~StatusUpdater() = default;
    virtual void LogMessage(const UStringRef<UTF8>& message) = 0;
    virtual void SetStatus(const UStringRef<UTF8>& status) = 0;
    virtual void SetProgress(int) {}
    virtual void SetProgressRange(int, int) {}
    virtual void SetProgressStep(int) {}
    virtual void StepProgress() {}
    virtual bool AbortRequested() { return false; }
    virtual bool PauseRequested() { return false; }
    virtual bool ContinueAfterPause() { return true; }
};
