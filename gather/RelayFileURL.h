#pragma once

// The absolute URL of a file or folder below the web root, as children fetch it: each component after "/",
// resolved against the relay's own address (setting "Hostname" of "Trennavar Server"/"Installer", read once per
// process).

#include <string>

#include "platform/FileLocation.h"

std::string MakeRelayFileURL(const FileLocation& webRoot, const FileLocation& target, bool isFolder);
