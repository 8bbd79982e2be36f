#pragma once

// PlugInAnswers: all that a plug-in's dispatch may do with its request on the server loop: answer it whole,
// or answer it with a file of the static-file road. The loop implements it (http/server/loop/LoopAnswers.h)
// over its writing pool and its static-file road, which a plug-in never sees.
//
// Loop-only, like what stands behind it: each call asserts it is on the server loop's thread. A request
// thread answers through its channel (HTTPPlugInInterface), never through this.

#include "formats/URLPath.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPResponse.h"
#include "platform/FileLocation.h"
#include "text/IANANamedTextEncoding.h"

class PlugInAnswers {
public:
    virtual ~PlugInAnswers() = default;

    // The whole answer, written by the loop after the request's dispatch.
    virtual void Answer(const HTTPRequestPtr& request, const HTTPResponse& response) = 0;
    // The static preamble (501 when static files are not served, 405 for any method but GET) and then the
    // file the path names below the web root.
    virtual void ServeFile(const HTTPRequestPtr& request, const URLPath& path,
                           const IANANamedTextEncoding& encoding) = 0;
    // The file the path names below the web root, without the preamble.
    virtual void SendFile(const HTTPRequestPtr& request, const URLPath& path,
                          const IANANamedTextEncoding& encoding) = 0;
    // A file the caller located (a cached download): any regular file, wherever it is.
    virtual void SendFile(const HTTPRequestPtr& request, const FileLocation& file) = 0;
};
