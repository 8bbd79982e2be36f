#include "site/FileListHeaderSet.h"

#include <string>

#include "site/SiteText.h"
#include "text/time/TextToTime.h"

namespace {

ConstData UnlessFull(const BufferOfSize<256>& buffer)
{
    return buffer.FilledLength() >= 256 ? ConstData() : buffer.Filled();
}

}  // namespace

ConstData FileListHeaderSet::FullSiteURLText() const { return UnlessFull(fullSiteURL); }

URL FileListHeaderSet::FullSiteURL() const
{
    const ConstData text = FullSiteURLText();
    return text.IsEmpty() ? URL() : URL(Utf8Ref(text));
}

ConstData FileListHeaderSet::SiteDifferenceBaseURL() const { return UnlessFull(differenceBaseURL); }

URL FileListHeaderSet::SiteDifferenceURL(uint32_t from) const
{
    const ConstData base = SiteDifferenceBaseURL();
    if (base.IsEmpty() || from == 0 || version == 0 || from >= version)
        return URL();
    const uint32_t distance = version - from;
    const ConstData flags = SiteDifferenceList();
    if (flags.Length() < distance || flags[distance - 1] != '1')
        return URL();
    std::string text(base.Chars(), base.Length());
    text += std::to_string(from);
    if (text.size() > 280)
        return URL();
    return URL(Utf8Ref(text));
}

bool FileListHeaderSet::UseActionSiteEpochFlag() const
{
    if (!epochParsed && !epochText.Ref().IsEmpty()) {
        actionSiteEpoch = TextToTime(epochText.Ref());
        epochParsed = true;
    }
    return epochParsed;
}
