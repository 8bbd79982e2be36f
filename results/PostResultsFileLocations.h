#pragma once
// Where posted reports live on disk and the next numbered file in each place: the interface through which
// the processor, the writers and the forwarders reach the posted-results directories.

#include "core/NullOr.h"
#include "platform/FileLocation.h"

class PostResultsFileLocations {
public:
    virtual ~PostResultsFileLocations() = default;
    virtual FileLocation TemporaryDirectory() const = 0;
    virtual FileLocation NormalCollectionDirectory() const = 0;
    virtual FileLocation FastCollectionDirectory() const = 0;
    virtual FileLocation ForwardingDirectory() const = 0;
    virtual FileLocation DebugDirectory() const = 0;
    // Empty when no copy is configured or its directory cannot be made.
    virtual NullOr<FileLocation> NormalInputCarbonCopyDirectory() const = 0;
    virtual NullOr<FileLocation> FastInputCarbonCopyDirectory() const = 0;
    virtual NullOr<FileLocation> NormalRawCarbonCopyDirectory() const = 0;
    virtual NullOr<FileLocation> FastRawCarbonCopyDirectory() const = 0;
    virtual FileLocation NextNormalCollectionDirectoryFile() = 0;
    virtual FileLocation NextFastCollectionDirectoryFile() = 0;
    virtual FileLocation NextForwardingDirectoryFile() = 0;
    virtual NullOr<FileLocation> NextNormalRawCarbonDirectoryFile() = 0;
    virtual NullOr<FileLocation> NextFastRawCarbonDirectoryFile() = 0;
};
