#pragma once

// HTTPRequestError: a bad request head, answered with its status code.

#include "core/DebuggableException.h"
#include "http/server/HTTPHeaders.h"

class HTTPRequestError : public DebuggableException {
public:
    explicit HTTPRequestError(HTTP::StatusCode status) : m_status(status) {}
    HTTP::StatusCode Status() const { return m_status; }

private:
    HTTP::StatusCode m_status;
};
