#pragma once

// A target's stored state: the state, the instant of its last update, the retry count and the error of the
// last failure. States are stored as their numbers and written as their texts.

#include <cstdint>

#include "core/DebuggableException.h"
#include "core/NullOr.h"
#include "download/DownloadError.h"
#include "text/AutoUString.h"
#include "text/time/Instant.h"

// A state number outside 0 to 6, or an unknown state text.
class InvalidDownloadStateStatus : public DebuggableException {};

class DownloadStatus {
public:
    enum State : int32_t {
        NEW = 0,
        REQUEST_SUBMITTED = 1,
        DOWNLOADING = 2,
        COMPLETED = 3,
        FAILED = 4,
        QUEUED = 5,
        SUSPENDED = 6,
    };

    DownloadStatus() = default;
    DownloadStatus(State s, const Instant& t, uint32_t retries, const NullOr<DownloadError>& e)
        : state(s), timestamp(t), retryCount(retries), error(e)
    {
    }

    State GetState() const { return state; }
    const NullOr<DownloadError>& GetError() const { return error; }

    State state = NEW;
    Instant timestamp;
    uint32_t retryCount = 0;
    NullOr<DownloadError> error;
};

// Both throw InvalidDownloadStateStatus; the text must match exactly (case included).
AutoUString<UTF8> DownloadStatusToText(DownloadStatus::State state);
DownloadStatus::State TextToDownloadStatus(const UStringRef<UTF8>& text);
// The state stored as a number.
DownloadStatus::State DownloadStateFromNumber(int64_t number);

void XMLSave(XMLWriter& writer, DownloadStatus::State state);
void XMLLoad(const XMLElement& element, DownloadStatus::State& state);
void JSONSerialize(JSONWriter& writer, DownloadStatus::State state);
void JSONSerialize(const SharingPtr<JSONValue>& value, DownloadStatus::State& state);
