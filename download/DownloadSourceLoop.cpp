/*
 * Walks a target through its possible sources as a small state machine, one source per advance.
 * m_step holds the last stage reached: 0 before the start, 1 after the parent, 2 after the
 * target's own URL. Callers read currentURL while done is false and advance when a source fails
 * them.
 */
#include "download/DownloadSourceLoop.h"

#include <string>

#include "formats/URLBuilder.h"
#include "formats/URLPathBuilder.h"

DownloadSourceLoop::DownloadSourceLoop(const DownloadRequestTarget& target, const DownloadSettingsProvider& settings,
                                       const NullOr<URL>& parentURL)
    : m_target(target), m_settings(settings), m_parentURL(parentURL)
{
    // Member initializers have already set m_step to 0 and done to false, so this first advance
    // starts from the beginning.
    ++*this;
}

DownloadSourceLoop& DownloadSourceLoop::operator++()
{
    if (m_target.IsIndexed())
        NextIndexed();
    else if (m_target.IsDynamic())
        NextDynamic();
    else
        NextURLRequest();
    return *this;
}

// Indexed and dynamic targets differ only in the parent's path.
void DownloadSourceLoop::NextIndexed() { NextFromParentThenSource(); }

void DownloadSourceLoop::NextDynamic() { NextFromParentThenSource(); }

void DownloadSourceLoop::NextFromParentThenSource()
{
    if (m_step == 0 && !m_parentURL.IsNull() && m_settings.DownloadFromParent()) {
        currentURL = ParentSource();
        m_step = 1;
        return;
    }
    // Step 0 gets here when the parent was passed over, step 1 when it was already given. With a
    // null parent the first advance goes from 0 straight to 2.
    if (m_step <= 1 && m_settings.DownloadFromInternet() && !m_target.GetURL().IsNull()) {
        currentURL = m_target.GetURL().Value();
        m_step = 2;
        return;
    }
    // Staying at 2 keeps the loop finished even if a setting is switched on later.
    m_step = 2;
    done = true;
}

void DownloadSourceLoop::NextURLRequest()
{
    // DownloadFromParent is not asked on this road.
    if (m_step == 0 && !m_parentURL.IsNull()) {
        currentURL = ParentSource();
        m_step = 1;
        return;
    }
    m_step = 1;
    done = true;
}

namespace {
void AddSegment(URLPathBuilder& path, const std::string& segment)
{
    path.Add(ConstData(segment.data(), segment.data() + segment.size()));
}
}  // namespace

// Callers check the parent URL for null first. The path gains qvmirror/downloads and then, for
// action 12, "12/3" for index 3, or "12/dl_12" for a URL request. A dynamic target gives its first
// hash's algorithm and hex digits.
URL DownloadSourceLoop::ParentSource() const
{
    URLBuilder builder{m_parentURL.Value()};
    URLPathBuilder path = builder.Path();
    path.Add(U8("qvmirror")).Add(U8("downloads"));
    const std::string action = std::to_string(m_target.GetActionID().Value());
    if (m_target.IsIndexed()) {
        AddSegment(path, action);
        AddSegment(path, std::to_string(m_target.GetIndex().Value()));
    } else if (m_target.IsDynamic()) {
        const OpenSSLHashValue& hash = m_target.GetHashes().front();
        path.Add(hash.GetAlgorithmName().Ref());
        AddSegment(path, hash.AsHexString());
    } else {
        AddSegment(path, action);
        AddSegment(path, "dl_" + action);
    }
    path.End();
    return builder.Finish();
}
