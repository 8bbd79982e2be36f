#pragma once

// SettingStore<Iterator>: the dated settings below one root, addressed by subsection and name. Every operation
// but the iterators returns true on success. UnixPlatform::UnixSettingStore implements it over the settings
// store.

#include "settings/UnixSettingIterator.h"
#include "text/UStringRef.h"
#include "text/time/Instant.h"

template <class Iterator>
class SettingStore {
public:
    using Text = UStringRef<UTF8>;

    virtual ~SettingStore() = default;

    virtual Iterator IteratorForSection(const Text& section) = 0;
    virtual Iterator IteratorForSingleItem(const Text& section, const Text& name) = 0;
    // False and *older set when date is before the stored one.
    virtual bool Set(const Text& section, const Text& name, const Text& value, Instant date,
                     bool* older = nullptr) = 0;
    virtual bool SetValueOnly(const Text& section, const Text& name, const Text& value) = 0;
    virtual bool SetDateOnly(const Text& section, const Text& name, Instant date) = 0;
    // True and *older set when date is before the stored one.
    virtual bool Clear(const Text& section, const Text& name, Instant date, bool* older = nullptr) = 0;
    virtual bool Flush(const Text& section, const Text& name) = 0;
    virtual bool Flush(const Text& section) = 0;
    virtual bool Flush() = 0;
    virtual bool ResetDates(const Text& section) = 0;
    virtual bool ResetDates() = 0;
    virtual bool RemoveSetting(const Text& section, const Text& name) = 0;
    virtual bool RemoveSettingsWithPrefix(const Text& section, const Text& prefix) = 0;
    virtual bool RemoveSettings(const Text& section) = 0;
    virtual bool RemoveSettings() = 0;

    WrappedSettingIterator<Iterator> FindItem(const Text& section, const Text& name)
    {
        return WrappedSettingIterator<Iterator>(IteratorForSingleItem(section, name));
    }
};
