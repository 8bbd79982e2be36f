#pragma once

// The parse of a mirror download path below the mirror's base path: "{action}/dl_{action}" (the action's
// download request file), "{action}/{index}" (one indexed download, 0 for "all available?") or
// "{algorithm}/{hex digest}" (a cached file by its hash). Anything else is Invalid and served as a static file.

#include <cstdint>

#include "core/NullOr.h"
#include "crypto/OpenSSLHashValue.h"
#include "download/DownloadRequestTarget.h"
#include "formats/URLPath.h"
#include "core/DebuggableException.h"

class NoSuchDownloadURLComponent : public DebuggableException {};

class DownloadURLInfo {
public:
    enum Kind { Invalid = 0, URLRequest = 1, Indexed = 2, Dynamic = 3 };

    DownloadURLInfo(const URLPath& path, const URLPath& base);

    Kind GetKind() const { return m_kind; }
    ActionID Action() const;
    unsigned long Index() const;
    const OpenSSLHashValue& Hash() const;

private:
    Kind m_kind = Invalid;
    NullOr<ActionID> m_action;
    NullOr<unsigned long> m_index;
    NullOr<OpenSSLHashValue> m_hash;
};
