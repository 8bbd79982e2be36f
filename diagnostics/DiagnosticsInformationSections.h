#pragma once

// The query settings list and the four information sections of the diagnostics page: relay status (result
// buffer and fast-question queues, with "Empty Query Queues"), site gathering, client register and download;
// their forms go through the plug-in's "rd-proxy" to the relay's own CGI paths.

#include <cstdint>
#include <string>

#include "text/AutoUString.h"
#include "text/time/Instant.h"

class BufferDirCounter;
class PostResultsConfiguration;
class URLToGatherIDMap;

AutoUString<UTF8> QuerySettingsSectionOut();
// What the roads to the parent (reports, downloads, uploads, gathers) that fail now say, one warning each; empty when
// none fails.
std::string ParentRoadsOut(Instant now);
AutoUString<UTF8> StatusInformationSectionOut(PostResultsConfiguration& configuration, BufferDirCounter& normalBuffer,
                                              BufferDirCounter& fastBuffer);
AutoUString<UTF8> GatherSectionOut(URLToGatherIDMap& sites);
AutoUString<UTF8> ClientRegisterSectionOut();
AutoUString<UTF8> DownloadSectionOut();

// The process's soft open-file limit, low 32 bits; 0 when it cannot be read.
uint32_t OpenFileLimit();

// A queue limit setting in megabytes as bytes, in 64 bits (a 32-bit product would wrap at 4096).
uint64_t QueueLimitBytes(uint32_t megabytes);
