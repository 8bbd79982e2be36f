#pragma once

// A whole site version handed to the relay as one "archive_*" file in the mirror inbox: unpacked, its
// "Manifest" read (ID line, version line "<version>[,<many-version>]", gather URL), and installed as the site's
// mirror folder when the version is new to the relay or repairs a failed gather of the same version.

#include <cstdint>
#include <string>

#include "core/ManyVersion.h"
#include "platform/Event.h"
#include "platform/FileLocation.h"

class GatherOptionsManager;
class GatherState;
class URLToGatherIDMap;

struct ArchiveManifest {
    std::string gatherURL;
    uint32_t version = 0;
    ManyVersion manyVersion;
    uint32_t id = 0;
    std::string versionLine;
};

// Lines end in CR, LF or CR LF; the end of the text ends a last line without a break.
ArchiveManifest ReadArchiveManifest(const std::string& text);

void ProcessMirrorArchive(const FileLocation& archive, const GatherOptionsManager& options, GatherState& state,
                          URLToGatherIDMap& map, const UnixPlatform::Event& stop);
