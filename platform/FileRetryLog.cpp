/*
 * Both reports do nothing here, so an operation given the shared Default instance, built on first
 * call, retries silently.
 */
#include "platform/FileRetryLog.h"

void FileRetryLog::LogRetrySuccess(const UStringRef<UTF8>&, const FileLocation*, const FileLocation*, uint32_t) const {}

void FileRetryLog::LogRetryFailure(const UStringRef<UTF8>&, const FileLocation*, const FileLocation*, uint32_t) const {}

const FileRetryLog& FileRetryLog::Default()
{
    static const FileRetryLog log;
    return log;
}
