#pragma once

// Format overrides: a whole set of message formats replaced at run time (the texts of another language)
// without touching the code that builds the messages. UFormat asks GlobalFormatOverrideContext() for the
// replacement of each format it starts and writes the replacement out while still binding the arguments
// by the placeholders of the text the code wrote, so a replacement may reorder, repeat or drop them.
//
// Nothing here locks: installing sets, scopes or a custom context while other threads format messages
// needs the caller's own exclusion. The system installs none, so every format is written out unchanged.

#include <memory>
#include <utility>
#include <vector>

#include "core/DebuggableException.h"
#include "core/List.h"
#include "text/UStringRef.h"

class FormatOverrideNotFound : public DebuggableException {};

// One table of replacements, parsed from text of lines "format TAB replacement" (columns between the first
// and the last TAB are skipped; a line without a TAB or starting with one is ignored; nothing is trimmed
// or unescaped). The table text is not copied: it must outlive the set and its copies.
class FormatOverrideSet {
public:
    using Override = std::pair<UStringRef<UTF8>, UStringRef<UTF8>>;

    FormatOverrideSet(const UStringRef<UTF8>& table, const UStringRef<UTF8>& name);

    bool HasOverride(const UStringRef<UTF8>& format) const;
    // Throws FormatOverrideNotFound when the set has no replacement. Of two lines for one format, the
    // replacement that sorts first.
    UStringRef<UTF8> GetOverride(const UStringRef<UTF8>& format) const;

    const UStringRef<UTF8>& Name() const { return m_name; }
    const std::vector<Override>& Overrides() const { return m_overrides; }

private:
    std::vector<Override>::const_iterator Find(const UStringRef<UTF8>& format) const;

    UStringRef<UTF8> m_name;
    std::vector<Override> m_overrides;  // sorted by format, then replacement
};

// A stack of sets: the set added last is consulted first. The nodes belong to FormatOverrideScope objects.
class FormatOverrideContext {
public:
    FormatOverrideContext() = default;
    FormatOverrideContext(const FormatOverrideContext&) = delete;
    FormatOverrideContext& operator=(const FormatOverrideContext&) = delete;
    // Detaches the scopes' nodes still in the list, without touching their sets.
    virtual ~FormatOverrideContext();

    virtual bool HasOverride(const UStringRef<UTF8>& format) const;
    // The replacement from the first set that has one, else the fallback.
    virtual UStringRef<UTF8> Override(const UStringRef<UTF8>& format, const UStringRef<UTF8>& fallback) const;
    virtual UStringRef<UTF8> Override(const UStringRef<UTF8>& format) const;
    virtual void AddLanguage(ListLink<const FormatOverrideSet>& language);
    // Unlinks the node wherever it stands.
    virtual void RemoveLanguage(ListLink<const FormatOverrideSet>& language);
    virtual bool isCustom() const;
    virtual std::unique_ptr<FormatOverrideContext> CreateNewInstance() const;

private:
    ListOf<const FormatOverrideSet> m_languages;
};

// Puts one set on top of a context for its lifetime; scopes nest, but may also end out of order.
class FormatOverrideScope {
public:
    FormatOverrideScope(const FormatOverrideSet& set, FormatOverrideContext& context);
    FormatOverrideScope(const FormatOverrideScope&) = delete;
    FormatOverrideScope& operator=(const FormatOverrideScope&) = delete;
    virtual ~FormatOverrideScope();

private:
    ListLink<const FormatOverrideSet> m_link;
    FormatOverrideContext& m_context;
};

// The custom context when one is installed, else the process-wide default context (empty in this system).
FormatOverrideContext& GlobalFormatOverrideContext();
// Takes the pointer out of the argument. The context already installed stays installed (nothing is
// deleted); another one replaces and deletes the installed one; null removes the custom context.
void SetCustomFormatOverrideContext(std::unique_ptr<FormatOverrideContext>& context);
FormatOverrideContext* GetCustomFormatOverrideContext();
