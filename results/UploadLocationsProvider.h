#pragma once
// The two directories of the upload path, for code that needs only them.

#include "platform/FileLocation.h"

class UploadLocationsProvider {
public:
    virtual ~UploadLocationsProvider() = default;
    // Finished uploads waiting for the upload manager.
    virtual FileLocation UploadManagerBufferDir() const = 0;
    // The uploads directory of the web root.
    virtual FileLocation WWWUploadsDir() const = 0;
};
