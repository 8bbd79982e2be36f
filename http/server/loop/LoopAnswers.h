#pragma once

// LoopAnswers: the server loop's side of PlugInAnswers: an answer goes to the writing pool, a file to the
// static-file road (which queues its answer to the same pool). Each call asserts the loop's thread there.

#include "http/server/plugin/PlugInAnswers.h"
#include "http/server/loop/WritingHTTPConnectionPool.h"
#include "http/server/static/StaticFileHandler.h"

class LoopAnswers final : public PlugInAnswers {
public:
    // Neither need be built yet.
    LoopAnswers(WritingHTTPConnectionPool& pool, StaticFileHandler& files) : m_pool(pool), m_files(files) {}
    LoopAnswers(const LoopAnswers&) = delete;
    LoopAnswers& operator=(const LoopAnswers&) = delete;

    void Answer(const HTTPRequestPtr& request, const HTTPResponse& response) override
    {
        m_pool.SendResponse(request, response);
    }
    void ServeFile(const HTTPRequestPtr& request, const URLPath& path, const IANANamedTextEncoding& encoding) override
    {
        m_files.Serve(request, path, encoding);
    }
    void SendFile(const HTTPRequestPtr& request, const URLPath& path, const IANANamedTextEncoding& encoding) override
    {
        m_files.Send(request, path, encoding);
    }
    void SendFile(const HTTPRequestPtr& request, const FileLocation& file) override { m_files.Send(request, file); }

private:
    WritingHTTPConnectionPool& m_pool;
    StaticFileHandler& m_files;
};
