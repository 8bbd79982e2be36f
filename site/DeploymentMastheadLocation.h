#pragma once
// Where the deployment masthead lives: the file named by the environment variable
// "KIVClientActionMastheadPath" (local 8-bit text).

#include <string>

#include "core/DebuggableException.h"
#include "platform/FileLocation.h"

// The variable is unset or empty.
class UnknownMastheadLocation : public DebuggableException {};

// Logs "Environment variable KIVClientActionMastheadPath missing." at "critical" and throws
// UnknownMastheadLocation when the variable is unset or empty.
FileLocation GetDeploymentMastheadLocation();

// GetDeploymentMastheadLocation's answer with its path as the file layer names it, kept per thread while the
// variable's text stands (the variable is read at every call, the text converted only when it changed). Valid
// until this thread's next call.
struct DeploymentMastheadPlace {
    FileLocation location;
    std::string path;
};
const DeploymentMastheadPlace& CurrentDeploymentMastheadPlace();
