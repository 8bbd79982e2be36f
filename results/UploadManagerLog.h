#pragma once
// Where the upload manager reports: progress and error lines through LogMessage, stored progress texts
// through LogDebugMessage. The interface's own bodies drop the text. Nothing is deleted through it.

#include "text/UStringRef.h"

class UploadManagerLog {
public:
    virtual void LogMessage(const UStringRef<UTF8>& text);
    virtual void LogDebugMessage(const UStringRef<UTF8>& text);
    virtual void LogMessage(const char* text) = 0;
    virtual void LogDebugMessage(const char* text) = 0;

protected:
    ~UploadManagerLog() = default;
};

// The relay's log: every text, general or debug, becomes the line "UploadManager: " + text in "debug",
// built only while some writer takes "debug".
class RelayUploadManagerLog : public UploadManagerLog {
public:
    void LogMessage(const UStringRef<UTF8>& text) override;
    void LogDebugMessage(const UStringRef<UTF8>& text) override;
    void LogMessage(const char* text) override;
    void LogDebugMessage(const char* text) override;
};
