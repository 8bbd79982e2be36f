#include "formats/HashAlgorithmNameLookup.h"

#include <atomic>

namespace {

std::atomic<HashAlgorithmNIDLookup> installed{nullptr};

}  // namespace

void SetHashAlgorithmNIDLookup(HashAlgorithmNIDLookup lookup) { installed.store(lookup); }

int32_t LookupHashAlgorithmNIDOfName(const UStringRef<UTF8>& name)
{
    const HashAlgorithmNIDLookup lookup = installed.load();
    return lookup ? lookup(name) : 0;
}
