#pragma once
// The memory that request bodies read whole hold together, on every road that holds one whole before it acts
// (JSON bodies with their trees, key exchanges, device deletions going up): KIVRelay/HTTPServer/
// HeldBodiesMemoryLimit megabytes (default 128), read at first use. A body reserves its share as it arrives
// and is refused (413) once the budget cannot hold it, so that the thread limit's worth of requests on every
// such plug-in at once never hold more than this between them. Here, below every plug-in that uses it.

#include "core/ByteBudget.h"

SharedByteBudget& HeldBodiesBudget();
