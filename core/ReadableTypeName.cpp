#include "core/ReadableTypeName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace {

struct NameCache {
    std::mutex mutex;
    // Node-based: a stored string never moves, so handed-out pointers stay valid.
    std::unordered_map<std::type_index, std::string> names;
};

// Deliberately never destroyed: exceptions may be described during static destruction.
NameCache& Cache()
{
    static NameCache* cache = new NameCache;
    return *cache;
}

std::string Demangle(const char* mangled)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    if (status != 0 || !text)
        return mangled;
    return text.get();
}

}  // namespace

const char* ReadableTypeName(const std::type_info& type) noexcept
{
    try {
        NameCache& cache = Cache();
        std::lock_guard<std::mutex> hold(cache.mutex);
        auto found = cache.names.find(std::type_index(type));
        if (found == cache.names.end())
            found = cache.names.emplace(std::type_index(type), Demangle(type.name())).first;
        return found->second.c_str();
    } catch (...) {
        return type.name();
    }
}
