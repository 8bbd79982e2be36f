#pragma once

// The key family of a setting named by (application, module, variable):
//   0, 1  server-style: key path "Software\Tavrix\{app}[\{mod}]", entry {var}
//   2     client setting: key path "Software\Tavrix\TrennavarClient\Settings\Client\_{app}_{mod}_{var}",
//         entry "value" (a dated setting: its "effective date" beside it)
//   3     as 2 with two underscores after "Client\"
// Any other value names no key.

#include <cstdint>

enum ConfigurationType : int32_t {
    cConfigurationServerLegacy = 0,
    cConfigurationServer = 1,
    cConfigurationClient = 2,
    cConfigurationClientPrivate = 3,
};
