#pragma once
// Where the deployment masthead lives: the file named by the environment variable
// "KIVClientActionMastheadPath" (local 8-bit text).

#include "core/DebuggableException.h"
#include "platform/FileLocation.h"

// The variable is unset or empty.
class UnknownMastheadLocation : public DebuggableException {};

// Logs "Environment variable KIVClientActionMastheadPath missing." at "critical" and throws
// UnknownMastheadLocation when the variable is unset or empty.
FileLocation GetDeploymentMastheadLocation();
