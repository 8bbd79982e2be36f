#pragma once

// The hash of the settings layer's text-keyed maps. std::hash<std::string> counts as a slow hash, so the standard
// library searches a map of up to 20 such keys by walking every node and comparing; the maps here are small and
// looked up at every request, and a hash and one bucket cost less than that walk over nodes spread in memory.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct StringKeyHash {
    size_t operator()(const std::string& text) const { return std::hash<std::string_view>()(text); }
};
