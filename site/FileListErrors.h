#pragma once
// The errors of site file lists that carry no data.

#include "core/DebuggableException.h"

// A message level whose content type is not one a file list may have.
class NotAFileList : public DebuggableException {};
// A "hashinfo" or "agent-hashinfo" value that is not "algorithm, digest".
class BadHashInfo : public DebuggableException {};
