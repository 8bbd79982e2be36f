#include "download/DownloadStatus.h"

#include "text/MakeUString.h"

namespace {

const UStringRef<UTF8> cStateTexts[] = {
    U8("NEW"), U8("REQUEST_SUBMITTED"), U8("DOWNLOADING"), U8("COMPLETED"), U8("FAILED"), U8("QUEUED"), U8("SUSPENDED"),
};
constexpr int64_t cStates = sizeof cStateTexts / sizeof cStateTexts[0];

}  // namespace

DownloadStatus::State DownloadStateFromNumber(int64_t number)
{
    if (number < 0 || number >= cStates) throw InvalidDownloadStateStatus();
    return static_cast<DownloadStatus::State>(number);
}

AutoUString<UTF8> DownloadStatusToText(DownloadStatus::State state)
{
    return MakeUString(cStateTexts[DownloadStateFromNumber(state)]);
}

DownloadStatus::State TextToDownloadStatus(const UStringRef<UTF8>& text)
{
    for (int64_t i = 0; i < cStates; ++i)
        if (text == cStateTexts[i]) return static_cast<DownloadStatus::State>(i);
    throw InvalidDownloadStateStatus();
}

void XMLSave(XMLWriter& writer, DownloadStatus::State state) { XMLSave(writer, DownloadStatusToText(state)); }

void XMLLoad(const XMLElement& element, DownloadStatus::State& state) { state = TextToDownloadStatus(element.GetValue()); }

void JSONSerialize(JSONWriter& writer, DownloadStatus::State state)
{
    JSONSerialize(writer, DownloadStatusToText(state).Ref());
}

void JSONSerialize(const SharingPtr<JSONValue>& value, DownloadStatus::State& state)
{
    CopiedUString<UTF8> text;
    JSONSerialize(value, text);
    state = TextToDownloadStatus(text.Ref());
}
