#include "core/CaughtException.h"

#include <vector>

#include "core/MutexGuarded.h"

namespace {

using CopierList = MutexGuarded<std::vector<ExceptionCopierFunction>>;

// Kept to the very end of the process (never destroyed), so that a thread still running at exit never
// finds the list gone.
CopierList& Copiers()
{
    static CopierList* list = new CopierList;
    return *list;
}

// Made during static initialisation, before main and before any thread starts.
const bool listMade = (Copiers().Acquire(), true);

}  // namespace

CaughtException::~CaughtException() = default;

void RegisterExceptionCopierFunction(ExceptionCopierFunction copier)
{
    auto list = Copiers().Acquire();
    for (ExceptionCopierFunction known : *list)
        if (known == copier)
            return;
    list->push_back(copier);
}

AutoPtr<CaughtException> CopyCurrentException()
{
    {
        auto list = Copiers().Acquire();
        // By index: a copier that registers another one (the list is re-entrant) cannot invalidate the walk.
        for (std::size_t i = list->size(); i-- > 0;) {
            const ExceptionCopierFunction copier = (*list)[i];
            try {
                return copier();
            } catch (...) {
                // Not this copier's type, or its copy failed: try the previous one.
            }
        }
    }
    return AutoPtr<CaughtException>(new CaughtExceptionOfType<ExceptionCannotBeCopied>(ExceptionCannotBeCopied()));
}

void ConsumeAndThrowACopy(AutoPtr<CaughtException> copy)
{
    if (copy)
        copy->ThrowACopy();
}
