#include "platform/NewHandler.h"

namespace {

void ThrowMemoryFull()
{
    throw MemoryFullError(0);
}

}  // namespace

void SetNewHandler()
{
    std::set_new_handler(&ThrowMemoryFull);
}
