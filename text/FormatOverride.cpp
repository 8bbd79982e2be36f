/*
 * Parses override tables into sorted vectors of views and looks formats up through a linked stack
 * of such sets. A FormatOverrideScope owns the list node that ties a set to a context, adding it
 * on construction and removing it on destruction. A lookup walks the context's list from the front
 * and stops at the first set that has the format, each set answering by binary search. The context
 * used process-wide is the custom one if installed, otherwise a default built on first use.
 */
#include "text/FormatOverride.h"

#include <algorithm>

namespace {

bool OverrideLess(const FormatOverrideSet::Override& a, const FormatOverrideSet::Override& b)
{
    if (a.first < b.first) return true;
    if (b.first < a.first) return false;
    // Ordering equal formats by replacement puts duplicates in a fixed order, whatever their order
    // in the table.
    return a.second < b.second;
}

std::unique_ptr<FormatOverrideContext>& CustomContext()
{
    static std::unique_ptr<FormatOverrideContext> custom;
    return custom;
}

}  // namespace

FormatOverrideSet::FormatOverrideSet(const UStringRef<UTF8>& table, const UStringRef<UTF8>& name) : m_name(name)
{
    const uint8_t* const end = table.begin() + table.SizeInUnits();
    const uint8_t* lineStart = table.begin();
    const uint8_t* firstTab = nullptr;
    const uint8_t* replacement = nullptr;
    // Stores the line ending at lineEnd. A null firstTab means the line had no tab, and firstTab
    // equal to lineStart means an empty format; both are dropped. replacement is not reset between
    // lines, but it is read only when firstTab is set, and then it belongs to this line.
    auto endLine = [&](const uint8_t* lineEnd) {
        if (firstTab && firstTab != lineStart)
            m_overrides.emplace_back(UStringRef<UTF8>(lineStart, firstTab), UStringRef<UTF8>(replacement, lineEnd));
    };
    for (const uint8_t* p = lineStart; p != end; ++p) {
        if (*p == '\t') {
            if (!firstTab) firstTab = p;
            // Each tab moves the start of the replacement, so the last one wins: "a TAB b TAB c"
            // gives format "a" and replacement "c".
            replacement = p + 1;
        } else if (*p == '\r' || *p == '\n') {
            // A CR LF pair ends two lines; the second is empty, has no tab and adds nothing.
            endLine(p);
            lineStart = p + 1;
            firstTab = nullptr;
        }
    }
    // The last line may lack a line break, so it is closed here.
    endLine(end);
    std::sort(m_overrides.begin(), m_overrides.end(), OverrideLess);
}

std::vector<FormatOverrideSet::Override>::const_iterator FormatOverrideSet::Find(const UStringRef<UTF8>& format) const
{
    // The probe's empty replacement sorts ahead of any other for the same format, so the search
    // lands on the first entry of a run of duplicates. The format must still be compared, since
    // lower_bound may stop at a larger one.
    const auto found =
        std::lower_bound(m_overrides.begin(), m_overrides.end(), Override(format, UStringRef<UTF8>()), OverrideLess);
    return found != m_overrides.end() && found->first == format ? found : m_overrides.end();
}

bool FormatOverrideSet::HasOverride(const UStringRef<UTF8>& format) const
{
    return Find(format) != m_overrides.end();
}

UStringRef<UTF8> FormatOverrideSet::GetOverride(const UStringRef<UTF8>& format) const
{
    const auto found = Find(format);
    if (found == m_overrides.end()) throw FormatOverrideNotFound();
    return found->second;
}

FormatOverrideContext::~FormatOverrideContext() = default;

bool FormatOverrideContext::HasOverride(const UStringRef<UTF8>& format) const
{
    for (const ListNode* node = m_languages.First(); node; node = node->Next()) {
        if (ListOf<const FormatOverrideSet>::DownCast(node)->Object()->HasOverride(format)) return true;
    }
    return false;
}

UStringRef<UTF8> FormatOverrideContext::Override(const UStringRef<UTF8>& format, const UStringRef<UTF8>& fallback) const
{
    for (const ListNode* node = m_languages.First(); node; node = node->Next()) {
        const FormatOverrideSet* set = ListOf<const FormatOverrideSet>::DownCast(node)->Object();
        // Asking first keeps GetOverride from throwing for a set that lacks the format, at the
        // price of a second search.
        if (set->HasOverride(format)) return set->GetOverride(format);
    }
    return fallback;
}

UStringRef<UTF8> FormatOverrideContext::Override(const UStringRef<UTF8>& format) const
{
    return Override(format, format);
}

void FormatOverrideContext::AddLanguage(ListLink<const FormatOverrideSet>& language)
{
    // Inserting at the front is what makes the newest set win, because lookups walk from First().
    m_languages.Add(language, BeforeStart());
}

void FormatOverrideContext::RemoveLanguage(ListLink<const FormatOverrideSet>& language)
{
    m_languages.Remove(language);
}

bool FormatOverrideContext::isCustom() const { return false; }

std::unique_ptr<FormatOverrideContext> FormatOverrideContext::CreateNewInstance() const
{
    return std::make_unique<FormatOverrideContext>();
}

FormatOverrideScope::FormatOverrideScope(const FormatOverrideSet& set, FormatOverrideContext& context)
    : m_link(&set), m_context(context)
{
    m_context.AddLanguage(m_link);
}

FormatOverrideScope::~FormatOverrideScope()
{
    // Uses the context by reference, so the context must still exist when the scope ends.
    m_context.RemoveLanguage(m_link);
}

FormatOverrideContext& GlobalFormatOverrideContext()
{
    static FormatOverrideContext defaultContext;
    // Read afresh on each call, so a newly installed context is seen by the next caller, while
    // existing scopes stay with the context they were built on.
    FormatOverrideContext* custom = CustomContext().get();
    return custom ? *custom : defaultContext;
}

void SetCustomFormatOverrideContext(std::unique_ptr<FormatOverrideContext>& context)
{
    FormatOverrideContext* given = context.release();
    std::unique_ptr<FormatOverrideContext>& installed = CustomContext();
    // Resetting a unique_ptr to the pointer it already holds would delete the object and leave it
    // dangling. The argument has been released by now, so the caller's pointer ends up null on
    // this path too.
    if (given && given == installed.get()) return;
    // Deletes the previous context, so no scope may still refer to it.
    installed.reset(given);
}

FormatOverrideContext* GetCustomFormatOverrideContext()
{
    return CustomContext().get();
}
