/*
 * Finds the name of the content files' encoding by asking two installed reader functions in turn,
 * each source being used only when the one before it gave an empty name. Both readers must be
 * installed before the first query.
 */
#include "text/DeploymentEncodings.h"

#include <atomic>

#include "text/CharacterSetNames.h"
#include "text/Local8Bit.h"
#include "text/Transcoder.h"

namespace {

// Each pointer is loaded once per query, so the null check and the call see the same reader even
// if another thread replaces it.
std::atomic<DeploymentMastheadYWFCharsetReader> s_mastheadReader{nullptr};
std::atomic<ClientStringSettingReader> s_settingReader{nullptr};

}  // namespace

void SetDeploymentMastheadYWFCharsetReader(DeploymentMastheadYWFCharsetReader reader) { s_mastheadReader.store(reader); }

void SetClientStringSettingReader(ClientStringSettingReader reader) { s_settingReader.store(reader); }

std::string GetDeploymentEncodingName(const FileLocation* mastheadLocation)
{
    const DeploymentMastheadYWFCharsetReader mastheadReader = s_mastheadReader.load();
    if (mastheadReader == nullptr) throw DeploymentMastheadYWFCharsetReaderMissing();
    const ClientStringSettingReader settingReader = s_settingReader.load();
    // Checked before the masthead is read, so a missing settings reader throws even when the
    // masthead could answer.
    if (settingReader == nullptr) throw ClientStringSettingReaderMissing();

    std::string name;
    try {
        name = mastheadReader(mastheadLocation);
    } catch (...) {
        // No masthead, or one that does not read or verify: the settings decide.
    }
    if (name.empty()) {
        const CopiedUString<UTF8> deployment =
            settingReader(U8("KIVClient"), U8("DeploymentEncoding"), U8("IANAName"), U8(""));
        // The first setting is the default of the second: with "GBK" stored only under
        // DeploymentEncoding, this lookup returns "GBK".
        const CopiedUString<UTF8> ywf =
            settingReader(U8("KIVClient"), U8("YwfEncoding"), U8("IANAName"), deployment.Ref());
        const AutoUString<Local8Bit> local = Transcode<Local8Bit, UTF8>(ywf.Ref());
        name.assign(local.begin(), local.SizeInUnits());
    }
    if (name.empty()) name = GetDefaultCharacterSetName();
    return name;
}
