#pragma once

// The gather CGI's status page (version answer, errors, "not yet available") and the exception its command
// handlers throw to have one written. The page is raw HTTP without a reason phrase: a product peer (a
// "User-Agent" holding "Tavrix") gets status line 404 for anything but the version answer.

#include <cstdint>
#include <string>

#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

class ClientWriter;

namespace GatherPageStatus {
constexpr int32_t Version = 1;
constexpr int32_t UnknownCommand = 6;
constexpr int32_t MissingParameters = 7;
constexpr int32_t IncorrectMethod = 9;
constexpr int32_t FirstGather = 19;
constexpr int32_t VersionConflict = 22;
}  // namespace GatherPageStatus

class KIVGatherError : public ExceptionPL {
public:
    KIVGatherError(int32_t status, const UStringRef<UTF8>& message) : ExceptionPL(message), m_status(status) {}
    int32_t Status() const { return m_status; }

private:
    int32_t m_status;
};

// "Date" and "x-tavrix-directory-server-date": now, in UTC.
std::string GatherAnswerDate();

std::string GatherStatusPageText(bool isTavrixAgent, int32_t status, const std::string& text);
void WriteGatherStatusPage(ClientWriter& out, bool isTavrixAgent, int32_t status, const std::string& text);
void WriteGatherStatusPage(ClientWriter& out, bool isTavrixAgent, int32_t status, const UStringRef<UTF8>& text);
