/*
 * Keeps one process-wide hook in an atomic pointer, so lookups on several threads need no lock
 * while it is exchanged.
 */
#include "http/server/static/StaticPathRefusal.h"

#include <atomic>

namespace {

std::atomic<StaticPathRefusal> g_refusal{nullptr};

}  // namespace

StaticPathRefusal SetStaticPathRefusalHook(StaticPathRefusal hook) { return g_refusal.exchange(hook); }

bool IsRefusedStaticPath(const std::string& relative)
{
    const StaticPathRefusal hook = g_refusal.load();
    return hook != nullptr && hook(relative);
}
