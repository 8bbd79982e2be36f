#include "http/server/HTTPMethod.h"

const HTTPMethod HTTPMethod::GET{ConstData("GET")};
const HTTPMethod HTTPMethod::POST{ConstData("POST")};
const HTTPMethod HTTPMethod::PUT{ConstData("PUT")};
const HTTPMethod HTTPMethod::DELETE{ConstData("DELETE")};
const HTTPMethod HTTPMethod::CONNECT{ConstData("CONNECT")};
const HTTPMethod HTTPMethod::HEAD{ConstData("HEAD")};

bool operator==(const HTTPMethod& a, const HTTPMethod& b) { return a.Name() == b.Name(); }
