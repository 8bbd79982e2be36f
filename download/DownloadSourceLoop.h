#pragma once

// The sources a download is fetched from, in order: the parent relay's mirror of it, then the target's own
// URL. A new loop already stands on its first source (or is done); the settings are asked at each advance,
// so a change between two advances takes effect at the next. An action's download list comes only from the
// parent.

#include <cstdint>

#include "core/NullOr.h"
#include "download/DownloadRequestTarget.h"
#include "download/DownloadSettingsProvider.h"
#include "formats/URL.h"

class DownloadSourceLoop {
public:
    DownloadSourceLoop(const DownloadRequestTarget& target, const DownloadSettingsProvider& settings,
                       const NullOr<URL>& parentURL);

    DownloadSourceLoop& operator++();

    bool done = false;
    URL currentURL;

private:
    void NextIndexed();
    void NextDynamic();
    void NextURLRequest();
    void NextFromParentThenSource();
    URL ParentSource() const;

    DownloadRequestTarget m_target;
    const DownloadSettingsProvider& m_settings;
    NullOr<URL> m_parentURL;
    uint32_t m_step = 0;
};
