#pragma once

// Reading the stored gather state, "GatherState.xml": root "GatherStatus" (any letter case) with an optional
// "ActionSiteEpoch" and one "SiteStatus" element per site. A missing file is an empty state; a file that
// breaks the rules is MalformedFile, and parse errors, a bad epoch or a bad site element propagate.

#include <cstdint>
#include <map>

#include "core/DebuggableException.h"
#include "gather/SiteGatherStatus.h"
#include "platform/FileLocation.h"
#include "text/time/TimeObject.h"

class MalformedFile : public DebuggableException {};

// Fills the map in place and sets the epoch (1970 without the attribute; unchanged for a missing file).
void LoadGatherStateXmlFromDisk(const FileLocation& file, std::map<uint32_t, SiteGatherStatus>& sites,
                                TimeObject& actionSiteEpoch);
