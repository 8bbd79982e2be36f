#include "core/LineReceiver.h"

LineReceiver& LineReceiver::Ignore() {
    static IgnoreLineReceiver ignore;
    return ignore;
}
