#pragma once

// URLQueryParameter: one decoded {name, value} pair of a query or form.

#include "text/CopiedUString.h"

struct URLQueryParameter {
    CopiedUString<UTF8> name;
    CopiedUString<UTF8> value;
};
