#pragma once

// HTTPMethod: a request method name as a view of a constant text; empty when default-constructed.
// Methods compare by their bytes.

#include "core/ConstData.h"

class HTTPMethod {
public:
    constexpr HTTPMethod() = default;
    constexpr explicit HTTPMethod(ConstData name) : m_name(name) {}

    ConstData Name() const { return m_name; }
    bool IsEmpty() const { return m_name.IsEmpty(); }

    static const HTTPMethod GET;
    static const HTTPMethod POST;
    static const HTTPMethod PUT;
    static const HTTPMethod DELETE;
    static const HTTPMethod CONNECT;
    static const HTTPMethod HEAD;

private:
    ConstData m_name;
};

bool operator==(const HTTPMethod& a, const HTTPMethod& b);
inline bool operator!=(const HTTPMethod& a, const HTTPMethod& b) { return !(a == b); }
