#pragma once
// The "ConnectivityTest" file: an empty file in the download content folder whose presence a client fetches to
// learn that it reaches the relay's mirror. Made at start-up; an entry already there is left exactly as it is.

#include "platform/FileLocation.h"

// Creates the folder with its missing parents and, when no entry named "ConnectivityTest" is in it, an empty file
// of that name (0644). File errors pass to the caller.
void CreateConnectivityTestFile(const FileLocation& downloadContentFolder);
