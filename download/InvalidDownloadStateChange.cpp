#include "download/InvalidDownloadStateChange.h"

#include <string>

namespace {

std::string Text(DownloadStatus::State state)
{
    const AutoUString<UTF8> text = DownloadStatusToText(state);
    return std::string(reinterpret_cast<const char*>(text.Ref().begin()), text.Ref().SizeInUnits());
}

// The two texts are ASCII, so the local form is the UTF-8 form.
std::string Message(DownloadStatus::State from, DownloadStatus::State to)
{
    return "Invalid download state change (" + Text(from) + " -> " + Text(to) + ")";
}

}  // namespace

InvalidDownloadStateChange::InvalidDownloadStateChange(DownloadStatus::State from, DownloadStatus::State to)
    : ExceptionPL(Message(from, to)), m_from(from), m_to(to)
{
}
