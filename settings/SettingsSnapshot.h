#pragma once

// SettingsSnapshot: every setting of the settings files as one parse found them, immutable once published. The
// store (settings/RegistrySimulator.h) publishes a new one whenever it parses the files again and at once after
// every write through it; readers take the published one and keep it while they need it.
//
// Which snapshot a read gets: a request's read scope (SettingsReadScope) takes one at its first read, by one look
// at the settings files (and the file looked at beside them, the deployment masthead's) through the process's
// file watch (platform/FileChangeWatch.h), which parses them again only when one changed; the scope keeps it for
// its reads until a write publishes another or a second has passed. A read outside a scope makes a look of its
// own.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "text/UStringRef.h"

class SettingsSnapshot {
public:
    struct Answer {
        std::string value;
        bool fromClientFile = false;
    };

    // Counts parses and writes: a snapshot of a higher generation was published later. Never 0.
    uint64_t Generation() const { return m_generation; }
    // The answer for a setting key (SettingsKey), null when not stored.
    const Answer* Find(const std::string& key) const
    {
        const auto found = m_answers.find(key);
        return found != m_answers.end() ? &found->second : nullptr;
    }

    // Built by the store only.
    SettingsSnapshot(uint64_t generation, std::unordered_map<std::string, Answer> answers)
        : m_generation(generation), m_answers(std::move(answers))
    {
    }

private:
    const uint64_t m_generation;
    // By key, the answers the lookup rule gives (the first file in position order, a dated setting's two entries
    // from the best-ranked file holding either): a lookup is one search.
    const std::unordered_map<std::string, Answer> m_answers;
};

// The key a setting (key path, entry) is filed under in a snapshot: the encoded key path, ':' and the entry, in
// ASCII lower case (the files' names ignore case). The same for the same setting: a caller may make it once.
std::string SettingsKey(const UStringRef<UTF8>& keyPath, const UStringRef<UTF8>& entry);

// The snapshot the calling thread reads now: its scope's, else one looked for now and kept in hold. Valid while
// the scope lives and makes no other look (its next read, once a second or after a write), or while hold is kept.
const SettingsSnapshot& CurrentSettings(std::shared_ptr<const SettingsSnapshot>& hold);

// Whether the calling thread is in a read scope.
bool InSettingsReadScope();

// CurrentSettings(hold).Find(key).
const SettingsSnapshot::Answer* FindSetting(const std::string& key, std::shared_ptr<const SettingsSnapshot>& hold);

// The change-watch mark (platform/FileChangeWatch.h) of a file looked at with the settings files: in a scope
// whose look took it with them, the mark that look gave, so that a request's looks cost one poll. Else a look of
// its own, and the settings looks from now on take the path with them.
uint64_t MarkBesideSettings(const std::string& path);
