// Every setting the relay's sources read is named in docs/settings.md.
//
// The sources are scanned for the places that read a setting (the accessors, the registry functions, the
// client-setting functions, the subsection stores, the scheduler's interval settings). A place whose names
// are literals is read directly; a helper that takes a name as a parameter is followed to its callers through
// a rule below; a place that neither can read must be listed in cKnownSites, or the test names it. So a new
// reading site either yields names that the reference must hold, or fails here until someone says what it reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A setting as a user writes it: a client setting by its key name ("_KIVRelay_HTTPServer_PortNumber", section
// "[Software\Tavrix\TrennavarClient\Settings\Client\{name}]", entry "value"), a server-style one by its key
// path and entry.
struct SettingName {
    std::string keyPath;  // empty for a client setting
    std::string name;

    bool operator<(const SettingName& other) const
    {
        return keyPath != other.keyPath ? keyPath < other.keyPath : name < other.name;
    }
    std::string Display() const { return keyPath.empty() ? name : "[" + keyPath + "] " + name; }
};

SettingName Client(const std::string& name) { return SettingName{"", name}; }
SettingName Server(const std::string& keyPath, const std::string& entry) { return SettingName{keyPath, entry}; }

// The name (type, application, module, variable) reads, as the settings layer composes it.
SettingName Typed(const std::string& type, const std::string& app, const std::string& mod, const std::string& var)
{
    if (type == "cConfigurationClient") return Client("_" + app + "_" + mod + "_" + var);
    if (type == "cConfigurationClientPrivate") return Client("__" + app + "_" + mod + "_" + var);
    return Server("Software\\Tavrix\\" + app + (mod.empty() ? "" : "\\" + mod), var);
}

// The source with comments blanked (newlines kept, so offsets still give lines); strings stay.
std::string WithoutComments(const std::string& text)
{
    std::string out = text;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < n; ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    while (i < n) {
        const char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            const std::size_t end = text.find('\n', i);
            blank(i, end == std::string::npos ? n : end);
            i = end == std::string::npos ? n : end;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            blank(i, stop);
            i = stop;
        } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            i = end == std::string::npos ? n : end + close.size();
        } else if (c == '"' || c == '\'') {
            ++i;
            while (i < n && text[i] != c) i += text[i] == '\\' ? 2 : 1;
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

struct SourceFile {
    std::string path;  // relative to the source root
    std::string text;  // comments blanked
};

bool IsSourceName(const std::string& name)
{
    auto endsWith = [&](const char* suffix) {
        const std::string s(suffix);
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith(".cpp") || endsWith(".h");
}

void CollectSources(const std::string& root, const std::string& relative, std::vector<SourceFile>& files)
{
    DIR* dir = ::opendir((root + "/" + relative).c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        if (::lstat((root + "/" + child).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // The program's own directories only: not the tests, benchmarks, tools, builds or data folders.
            if (relative.empty() && (name[0] == '.' || name == "tests" || name == "bench" || name == "tools" ||
                                     name == "docs" || name == "packaging" || name == "cmake" ||
                                     name.rfind("build", 0) == 0 || name.rfind("data", 0) == 0))
                continue;
            CollectSources(root, child, files);
        } else if (S_ISREG(info.st_mode) && IsSourceName(name)) {
            std::ifstream in(root + "/" + child, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            files.push_back(SourceFile{child, WithoutComments(content.str())});
        }
    }
}

std::size_t LineOf(const std::string& text, std::size_t offset)
{
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// How the captures of a rule's match make a name.
enum class Form {
    clientName,    // {1} is the whole client key name
    clientPrefix,  // prefix + {1}
    clientTriple,  // "_" {1} "_" {2} "_" {3}
    serverEntry,   // prefix is the key path, {1} the entry
    typed,         // {1} the type, {2} {3} {4} application, module, variable
};

// A helper's callers: in files whose path ends with `file` (every file when empty), each match of `pattern`.
struct Rule {
    const char* file;
    const char* pattern;
    Form form;
    const char* prefix;
};

const Rule cRules[] = {
    // Literal reads by the settings API itself.
    {"", R"re(\b(?:ConfigurationNumber64|ConfigurationNumber|ConfigurationString)\b(?:\s+\w+)?\s*[({]\s*(cConfiguration\w+)\s*,\s*U8\("([^"]*)"\)\s*,\s*U8\("([^"]*)"\)\s*,\s*U8\("([^"]*)"\))re",
     Form::typed, ""},
    {"", R"re(\bRegistryImplementation::(?:Read|Exist)\w*\s*\(\s*(cConfiguration\w+)\s*,\s*U8\("([^"]*)"\)\s*,\s*U8\("([^"]*)"\)\s*,\s*U8\("([^"]*)"\))re",
     Form::typed, ""},
    {"", R"re(\bGetSettingValue\w*\s*\(\s*U8\("([^"]+)"\))re", Form::clientName, ""},
    {"", R"re(\bGatherServiceSettingStore\(\)\s*\.\s*Get\w*\s*\(\s*U8\("([^"]+)"\))re", Form::serverEntry,
     "Software\\Tavrix\\Trennavar Server\\GatherService"},
    // A periodic task's interval is the client setting its three names give.
    {"", R"re(\.Every\s*\(\s*"([^"]+)"\s*,\s*"([^"]+)"\s*,\s*"([^"]+)"\s*\))re", Form::clientTriple, ""},
    {"", R"re(\b[sS]ettingReader\s*\(\s*U8\("([^"]+)"\)\s*,\s*U8\("([^"]+)"\)\s*,\s*U8\("([^"]+)"\))re",
     Form::clientTriple, ""},
    // Helpers that take the name.
    {"", R"re(\b(?:ClientRegisterConfiguration::)?(?:Integer|String)Setting\s*\(\s*(?:HTTPText::Ref\()?U8\("([^"]+)"\))re",
     Form::clientPrefix, "_Trennavar Server_ClientRegister_"},
    {"registration/ClientRegisterConfiguration.cpp",
     R"re(ReadString\(cConfigurationServer,\s*cComponent,\s*cSection,\s*U8\("([^"]+)"\))re", Form::serverEntry,
     "Software\\Tavrix\\Trennavar Server\\ClientRegister"},
    {"registration/RelayRegistrationList.cpp", R"re(ClientRegisterConfiguration::cSection,\s*U8\("([^"]+)"\))re",
     Form::clientPrefix, "_Trennavar Server_ClientRegister_"},
    {"registration/KeyExchangePlugIn.h", R"re(return\s*\{\s*"([^"]+)")re", Form::clientPrefix, "_KIVRelay_Comm_"},
    {"notify/PersistentConnectionRegistry.cpp", R"re(\bReadPersistentSetting\s*\(\s*"([^"]+)")re", Form::clientPrefix,
     "_KIVRelay_PersistentConnection_"},
    {"notify/PersistentConnectionRegistrationPing.cpp",
     R"re(\bReadClientSetting\s*\(\s*"([^"]+)"\s*,\s*"([^"]+)"\s*,\s*"([^"]+)")re", Form::clientTriple, ""},
    {"http/config/RelayHTTPServerConfigurationLoader.cpp",
     R"re(\bGet(?:Configuration\w*|Switch|NullOrConfigurationFile)\s*\(\s*U8\("([^"]+)"\))re", Form::clientPrefix,
     "_KIVRelay_HTTPServer_"},
    {"http/client/RelayHTTPRequester.cpp", R"re(\bRelaySetting\s*\(\s*"([^"]+)"\s*,\s*"([^"]+)")re",
     Form::clientTriple, ""},  // with "KIVRelay" as {1}: see Names()
    {"http/client/ParentRelayConfiguration.cpp", R"re((?:^|[^\w])(?:Number)?Setting\s*\(\s*"([^"]+)")re",
     Form::clientPrefix, "_Trennavar Server_ClientRegister_"},
    {"http/client/ParentRelayConfiguration.cpp", R"re(\bLegacySetting\s*\(\s*"([^"]+)")re", Form::serverEntry,
     "Software\\Tavrix\\Trennavar Server\\Proxy"},
    {"http/client/ParentRelayConfiguration.cpp", R"re(ExistClientString\(cConfigurationClient,\s*cComponent,\s*cSection,\s*U8\("([^"]+)"\))re",
     Form::clientPrefix, "_Trennavar Server_ClientRegister_"},
    {"relay/program/RelayHealthCheck.cpp", R"re((?:^|[^\w])Setting\s*\(\s*"([^"]+)")re", Form::clientPrefix,
     "_KIVRelay_HealthCheck_"},
    {"results/UploadManager.cpp", R"re(\bConfiguration\w+\s*\(\s*cConfigurationClient,\s*relay,\s*section,\s*U8\("([^"]+)"\))re",
     Form::clientPrefix, "_KIVRelay_UploadManager_"},
    {"results/PostResultsConfiguration.cpp", R"re(\bServerNumber\s*\(\s*U8\("([^"]+)"\))re", Form::serverEntry,
     "Software\\Tavrix\\Trennavar Server\\PostResults"},
    {"results/PostResultsConfiguration.cpp", R"re(\bCarbonCopyDirectory\s*\(\s*U8\("([^"]+)"\),\s*true\))re",
     Form::serverEntry, "Software\\Tavrix\\Trennavar Server\\PostResults"},
    {"results/PostResultsConfiguration.cpp", R"re(\bCarbonCopyDirectory\s*\(\s*U8\("([^"]+)"\),\s*false\))re",
     Form::clientPrefix, "_KIVRelay_PostResults_"},
    {"results/PostResultsConfiguration.cpp", R"re(\bRelayNumber\s*\(\s*U8\("([^"]+)"\))re", Form::clientPrefix,
     "_KIVRelay_PostResults_"},
    {"results/PostFileOptionsManager.cpp",
     R"re(\b(?:Number64|Number|DirectorySetting)\s*\(\s*U8\("([^"]+)"\)\s*,\s*U8\("([^"]+)"\))re", Form::clientTriple,
     ""},  // with "KIVRelay" as {1}
    {"results/PostFileOptionsManager.cpp",
     R"re(\bConfigurationString\s+\w+\s*\(\s*cConfigurationClient,\s*kRelay,\s*U8\("([^"]+)"\)\s*,\s*U8\("([^"]+)"\))re",
     Form::clientTriple, ""},  // with "KIVRelay" as {1}
    {"trust/StartupSecretMaintenance.cpp", R"re(\{\s*(cConfiguration\w+)\s*,\s*"([^"]*)"\s*,\s*"([^"]*)"\s*,\s*"([^"]*)")re",
     Form::typed, ""},
    {"download/RelayDownloader.cpp", R"re(\bSettingText\s*\(\s*"([^"]+)"\))re", Form::clientName, ""},
    {"download/RelayDownloader.cpp", R"re(\bfor\s*\(\s*const char\*\s*setting\s*:\s*\{\s*"([^"]+)"\s*,\s*"([^"]+)")re",
     Form::clientName, ""},
    {"gather/GatherOptionsManager.cpp", R"re((?:^|[^\w])(?:Number|Flag|PathSetting)\s*\(\s*"([^"]+)")re",
     Form::clientName, ""},
    {"gather/GatherOptionsManager.cpp", R"re(\bPathSetting\s*\(\s*"[^"]+"\s*,\s*"([^"]+)")re", Form::clientName, ""},
    {"gather/GatherOptionsManager.cpp", R"re(\bTripleNumber\s*\(\s*"([^"]+)"\s*,\s*"([^"]+)"\s*,\s*"([^"]+)")re",
     Form::clientTriple, ""},
    {"gather/GatherOptionsManager.cpp",
     R"re(\bStringSetting\s*\(\s*(cConfiguration\w+)\s*,\s*"([^"]*)"\s*,\s*"([^"]*)"\s*,\s*"([^"]*)")re", Form::typed, ""},
    {"diagnostics/DiagnosticsInformationSections.cpp", R"re(\bQuerySetting\s*\(\s*"([^"]+)")re", Form::clientPrefix,
     "_KIVRelay_Query_"},
    {"diagnostics/DiagnosticsSettingsSections.cpp",
     R"re(\bClient(?:String|Number)\s*\(\s*"([^"]+)"\s*,\s*"([^"]+)"\s*,\s*"([^"]+)")re", Form::clientTriple, ""},
    {"diagnostics/DiagnosticsSettingsSections.cpp", R"re((?:^|[^\w])Register\s*\(\s*"([^"]+)")re", Form::clientPrefix,
     "_Trennavar Server_ClientRegister_"},
    {"downloadplugins/DownloadMirrorPlugIn.cpp", R"re(\bconst char\*\s*const\s*c\w*Setting\s*=\s*"([^"]+)")re",
     Form::clientName, ""},
    {"settings/InstallDirectories.cpp",
     R"re(\bReadDirectory\s*\(\s*U8\("([^"]*)"\)\s*,\s*U8\("([^"]*)"\)\s*,\s*U8\("([^"]*)"\))re", Form::typed, ""},
};

// Rules whose first name part is fixed (the helper's component), given as the {1} the typed forms miss.
const std::map<std::string, std::string> cFixedComponent = {
    {"http/client/RelayHTTPRequester.cpp", "KIVRelay"},
    {"results/PostFileOptionsManager.cpp", "KIVRelay"},
};

// The places that read a setting.
const char* const cReadingSite =
    R"re(\b(?:ConfigurationNumber64|ConfigurationNumber|ConfigurationString)\b(?:\s+\w+)?\s*[({])re"
    R"re(|\bRegistryImplementation::(?:Read|Exist)\w*\s*\()re"
    R"re(|\bGetReg\w+\s*\()re"
    R"re(|\bGetSettingValue\w*\s*\()re"
    R"re(|\b\w+(?:SettingStore|OptionStore|ClientRegister)\(\)\s*\.\s*Get\w*\s*\()re"
    R"re(|\.Every\s*\()re"
    R"re(|\b[sS]ettingReader\s*\()re"
    R"re(|\bReadClientStringSetting\s*\()re";

// Every reading site holds one of these.
const char* const cNeedles[] = {"ConfigurationNumber", "ConfigurationString", "RegistryImplementation::", "GetReg",
                                "GetSettingValue", "Store()", "ClientRegister()", ".Every", "ettingReader",
                                "ReadClientStringSetting", "IntegerSetting", "StringSetting"};

// Reading sites the rules cannot read: a helper's body (its callers are read by a rule), or a name composed at
// run time (with the form the reference gives it). `text` is a piece of the site's first 160 characters; an
// empty one takes every site of the file.
struct KnownSite {
    const char* file;
    const char* text;
    std::vector<SettingName> names;
};

const std::vector<KnownSite>& KnownSites()
{
    static const std::vector<KnownSite> sites = {
        // Names composed at run time.
        {"http/server/plugin/HTTPPlugIn.cpp", "U8(\"ThreadLimit\"), name",
         {Client("_HTTPServer_ThreadLimit_{plug-in}")}},
        {"results/UploadManager.cpp", "component, U8(\"UploadManager\"), U8(\"ParentURL\")",
         {Client("_KIVRelay_UploadManager_ParentURL")}},
        {"relay/program/KIVRelayEpoch.cpp", "ConfigurationString ClientEpoch", {}},
        {"relay/program/KIVRelayEpoch.cpp", "ConfigurationString RelayCopy", {}},
        {"relay/program/KIVRelayEpoch.cpp", "U8(\"TrennavarClient\"), cSection, cName",
         {Server("Software\\Tavrix\\TrennavarClient\\GlobalOptions", "ActionSiteEpoch")}},
        {"relay/program/KIVRelayEpoch.cpp", "cRelayComponentName, cSection, cName",
         {Server("Software\\Tavrix\\KIVRelay\\GlobalOptions", "ActionSiteEpoch")}},
        // The settings layer itself: the accessors, the store and its functions.
        {"settings/ConfigurationNumber.h", "", {}},
        {"settings/ConfigurationNumber.cpp", "", {}},
        {"settings/RegistryImplementation.h", "", {}},
        {"settings/RegistryImplementation.cpp", "", {}},
        {"settings/RegistrySimulator.h", "", {}},
        {"settings/RegistrySimulator.cpp", "", {}},
        {"settings/SettingValueFunctions.h", "", {}},
        {"settings/SettingValueFunctions.cpp", "", {}},
        {"settings/SubsectionStore.cpp", "", {}},
        {"settings/UnixSetting.cpp", "", {}},
        {"settings/UnixSettingIterator.cpp", "", {}},
        {"settings/ClientStringSettingReader.h", "", {}},
        {"settings/ClientStringSettingReader.cpp", "", {}},
        {"settings/InstallDirectories.cpp", "cConfigurationServer, component, section, entry", {}},
        // The scheduler's hook reads the interval setting a task names (its callers: the ".Every" rule).
        {"logging/RelayTaskSchedulerHooks.cpp", "ReadInteger", {}},
        {"platform/TaskScheduler.h", "", {}},
        {"platform/TaskScheduler.cpp", "", {}},
        // The start-up check of the parent settings reads the four through a lambda.
        {"registration/ParentURLs.cpp", "ConfigurationString(type, HTTPText::Ref(component)",
         {Client("__Relay_Control_Server1"), Client("_Trennavar Server_ClientRegister_ParentRelayURL"),
          Client("_KIVRelay_PostResults_ParentRelayURL"), Client("_KIVRelay_UploadManager_ParentRelayHost")}},
        // Helper bodies; their callers are read by the rules.
        {"registration/ClientRegisterConfiguration.cpp", "ReadInteger(cConfigurationClient, cComponent, cSection, name", {}},
        {"registration/ClientRegisterConfiguration.cpp", "ReadString(type, cComponent, cSection, name", {}},
        {"registration/ClientRegisterConfiguration.cpp", "ReadString(cConfigurationServer, cComponent, cSection", {}},
        {"registration/RelayRegistrationList.cpp", "ClientRegisterConfiguration::cComponent", {}},
        {"registration/PasswordProtectedRequestHelper.cpp", "HTTPText::Ref(setting)", {}},
        {"notify/PersistentConnectionRegistry.cpp", "TextRef(name)", {}},
        {"notify/PersistentConnectionRegistrationPing.cpp", "TextRef(component)", {}},
        {"http/config/RelayHTTPServerConfigurationLoader.cpp", "m_component.Ref(), cSection, name", {}},
        {"http/client/RelayHTTPRequester.cpp", "HTTPText::Ref(section)", {}},
        {"http/client/ParentRelayConfiguration.cpp", "cComponent", {}},
        {"http/client/ParentRelayConfiguration.cpp", "(const char* name", {}},
        {"relay/program/RelayHealthCheck.cpp", "HTTPText::Ref(name)", {}},
        {"results/PostResultsConfiguration.cpp", "kServerSection, name", {}},
        {"results/PostResultsConfiguration.cpp", "kServerSection, settingName", {}},
        {"results/PostResultsConfiguration.cpp", "name, fallback", {}},
        {"results/PostResultsConfiguration.cpp", "settingName", {}},
        {"results/PostFileOptionsManager.cpp", "kRelay, section, name", {}},
        {"trust/StartupSecretMaintenance.cpp", "row.type", {}},
        {"download/RelayDownloader.cpp", "HTTPText::Ref(key)", {}},
        {"gather/GatherOptionsManager.cpp", "Text(", {}},
        {"diagnostics/DiagnosticsInformationSections.cpp", "HTTPText::Ref(name)", {}},
        {"diagnostics/DiagnosticsSettingsSections.cpp", "HTTPText::Ref(component)", {}},
        {"downloadplugins/DownloadMirrorPlugIn.cpp", "View(c", {}},
    };
    return sites;
}

bool EndsWith(const std::string& path, const std::string& suffix)
{
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct Scan {
    std::map<SettingName, std::string> names;  // name to the first place read
    std::vector<std::string> unreadSites;      // reading sites no rule or known site covers
    std::vector<std::string> unusedRules;      // rules and known sites that matched nothing
};

Scan ScanSources(const std::vector<SourceFile>& files)
{
    Scan scan;
    const std::regex site(cReadingSite);
    std::vector<std::regex> rules;
    for (const Rule& rule : cRules) rules.emplace_back(rule.pattern);
    std::vector<bool> ruleUsed(rules.size(), false);
    std::vector<bool> knownUsed(KnownSites().size(), false);

    for (const SourceFile& file : files) {
        bool named = false;
        for (const Rule& rule : cRules) named = named || (*rule.file != '\0' && EndsWith(file.path, rule.file));
        bool reads = named;
        for (const char* needle : cNeedles) reads = reads || file.text.find(needle) != std::string::npos;
        if (!reads) continue;  // most files read no setting; std::regex over all of them would take long
        // Offsets of matches of every rule that applies here: a reading site at one of them is read.
        std::set<std::size_t> readAt;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            const Rule& rule = cRules[r];
            if (*rule.file != '\0' && !EndsWith(file.path, rule.file)) continue;
            for (auto it = std::sregex_iterator(file.text.begin(), file.text.end(), rules[r]);
                 it != std::sregex_iterator(); ++it) {
                const std::smatch& m = *it;
                ruleUsed[r] = true;
                readAt.insert(static_cast<std::size_t>(m.position(0)));
                const auto fixed = cFixedComponent.find(rule.file);
                std::vector<std::string> parts;
                if (fixed != cFixedComponent.end() && *rule.file != '\0') parts.push_back(fixed->second);
                for (std::size_t g = 1; g < m.size(); ++g) parts.push_back(m[g].str());
                std::vector<SettingName> found;
                switch (rule.form) {
                case Form::clientName:
                    for (const std::string& p : parts)
                        if (!p.empty()) found.push_back(Client(p));
                    break;
                case Form::clientPrefix: found.push_back(Client(rule.prefix + parts.at(0))); break;
                case Form::clientTriple:
                    found.push_back(Client("_" + parts.at(0) + "_" + parts.at(1) + "_" + parts.at(2)));
                    break;
                case Form::serverEntry: found.push_back(Server(rule.prefix, parts.at(0))); break;
                case Form::typed:
                    if (parts.size() == 3) parts.insert(parts.begin(), "cConfigurationServer");
                    found.push_back(Typed(parts.at(0), parts.at(1), parts.at(2), parts.at(3)));
                    break;
                }
                const std::string where =
                    file.path + ":" + std::to_string(LineOf(file.text, static_cast<std::size_t>(m.position(0))));
                for (const SettingName& name : found) scan.names.emplace(name, where);
            }
        }
        for (auto it = std::sregex_iterator(file.text.begin(), file.text.end(), site); it != std::sregex_iterator();
             ++it) {
            const std::size_t at = static_cast<std::size_t>(it->position(0));
            if (readAt.count(at) != 0) continue;
            // The site's text to the end of its call (or of its declarator), with every run of white space made
            // one space and none after "(".
            std::string piece;
            int depth = 0;
            for (std::size_t k = at; k < file.text.size() && piece.size() < 300; ++k) {
                const char c = std::isspace(static_cast<unsigned char>(file.text[k])) ? ' ' : file.text[k];
                if (c == ' ' && (piece.empty() || piece.back() == ' ' || piece.back() == '(')) continue;
                piece += c;
                if (c == '(' || c == '{') ++depth;
                if ((c == ')' || c == '}') && --depth == 0) break;
            }
            bool known = false;
            for (std::size_t s = 0; s < KnownSites().size(); ++s) {
                const KnownSite& k = KnownSites()[s];
                if (!EndsWith(file.path, k.file) || piece.find(k.text) == std::string::npos) continue;
                known = true;
                knownUsed[s] = true;
                for (const SettingName& name : k.names)
                    scan.names.emplace(name, file.path + ":" + std::to_string(LineOf(file.text, at)));
                break;
            }
            if (!known) scan.unreadSites.push_back(file.path + ":" + std::to_string(LineOf(file.text, at)) + ": " + piece);
        }
    }
    for (std::size_t r = 0; r < rules.size(); ++r)
        if (!ruleUsed[r]) scan.unusedRules.push_back(std::string(cRules[r].file) + ": " + cRules[r].pattern);
    for (std::size_t s = 0; s < KnownSites().size(); ++s)
        if (!knownUsed[s] && *KnownSites()[s].text != '\0')
            scan.unusedRules.push_back(std::string(KnownSites()[s].file) + ": " + KnownSites()[s].text);
    return scan;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Whether the reference names the setting: a client setting as `name`, a server-style one with `key path` and
// `entry` on one line.
bool Documented(const std::string& reference, const SettingName& setting)
{
    const std::string name = "`" + setting.name + "`";
    if (setting.keyPath.empty()) return reference.find(name) != std::string::npos;
    const std::string path = "`" + setting.keyPath + "`";
    std::istringstream lines(reference);
    for (std::string line; std::getline(lines, line);)
        if (line.find(path) != std::string::npos && line.find(name) != std::string::npos) return true;
    return false;
}

// The sources are scanned once for both tests (std::regex over them takes seconds in a sanitizer build).
const Scan& SourceScan(const std::vector<SourceFile>& files)
{
    static const Scan scan = ScanSources(files);
    return scan;
}

class SettingsReference : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("KIV_SOURCE_DIR");
        sourceDir = root != nullptr && *root != '\0' ? root : KIV_SOURCE_DIR;
        CollectSources(sourceDir, "", files);
        ASSERT_GT(files.size(), 100u) << "no sources under " << sourceDir;
    }

    std::string sourceDir;
    std::vector<SourceFile> files;
};

TEST_F(SettingsReference, EveryReadingSiteIsUnderstood)
{
    const Scan& scan = SourceScan(files);
    std::string unread;
    for (const std::string& s : scan.unreadSites) unread += "\n  " + s;
    EXPECT_TRUE(scan.unreadSites.empty())
        << "reading sites whose setting names are not literals: add a rule for the helper's callers or a known "
           "site to tests/settings/SettingsReference_test.cpp:"
        << unread;
    std::string unused;
    for (const std::string& s : scan.unusedRules) unused += "\n  " + s;
    EXPECT_TRUE(scan.unusedRules.empty()) << "rules or known sites that match nothing any more:" << unused;
}

TEST_F(SettingsReference, EverySettingReadIsDocumented)
{
    const Scan& scan = SourceScan(files);
    // A scan that finds few names has lost its way (a renamed accessor, say), whatever the reference holds.
    ASSERT_GT(scan.names.size(), 150u);
    const std::string reference = ReadWhole(sourceDir + "/docs/settings.md");
    ASSERT_FALSE(reference.empty()) << "docs/settings.md is missing";
    std::string missing;
    std::size_t count = 0;
    for (const auto& [name, where] : scan.names) {
        if (Documented(reference, name)) continue;
        ++count;
        missing += "\n  " + name.Display() + "   (read at " + where + ")";
    }
    EXPECT_EQ(count, 0u) << "settings the code reads that docs/settings.md does not name:" << missing;
}

// The scanner itself, on sources made for it: literal sites, a helper followed to its callers, comments
// ignored, and an unreadable site reported.
TEST(SettingsReferenceScan, ReadsLiteralsHelpersAndReportsTheRest)
{
    const std::vector<SourceFile> files = {
        {"relay/program/Fake.cpp",
         WithoutComments("// ConfigurationNumber(cConfigurationClient, U8(\"No\"), U8(\"Such\"), U8(\"Setting\"), 1)\n"
                         "const ConfigurationNumber port(cConfigurationClient, U8(\"KIVRelay\"),\n"
                         "    U8(\"HTTPServer\"), U8(\"PortNumber\"), 52311);\n"
                         "ConfigurationString parent(cConfigurationClientPrivate, U8(\"Relay\"), U8(\"Control\"), "
                         "U8(\"Server1\"), U8(\"\"));\n"
                         "ConfigurationString dir(cConfigurationServer, U8(\"Trennavar Server\"), U8(\"PostResults\"), "
                         "U8(\"Encryption Keys Directory\"), U8(\"\"));\n"
                         "GetSettingValueBoolean(U8(\"_KIVRelay_Download_UntrustedSites\"), allow, false);\n"
                         "scheduler.Every(\"KIVRelay\", \"SiteClean\", \"IntervalHours\");\n"
                         "ConfigurationNumber(cConfigurationClient, U8(\"KIVRelay\"), U8(\"Mystery\"), name, 0);\n")},
        {"relay/program/RelayHealthCheck.cpp", WithoutComments("uint32_t x = Setting(\"Enable\", 0);\n")},
    };
    const Scan scan = ScanSources(files);
    std::set<std::string> names;
    for (const auto& entry : scan.names) names.insert(entry.first.Display());
    EXPECT_EQ(names, (std::set<std::string>{
                         "_KIVRelay_HTTPServer_PortNumber",
                         "__Relay_Control_Server1",
                         "[Software\\Tavrix\\Trennavar Server\\PostResults] Encryption Keys Directory",
                         "_KIVRelay_Download_UntrustedSites",
                         "_KIVRelay_SiteClean_IntervalHours",
                         "_KIVRelay_HealthCheck_Enable",
                     }));
    ASSERT_EQ(scan.unreadSites.size(), 1u);
    EXPECT_NE(scan.unreadSites[0].find("relay/program/Fake.cpp:8:"), std::string::npos) << scan.unreadSites[0];
}

TEST(SettingsReferenceScan, DocumentedNeedsTheWholeNameAndServerEntriesTheirKeyPath)
{
    const std::string reference = "| `_KIVRelay_HTTPServer_PortNumber` | number | 52311 |\n"
                                  "| `Software\\Tavrix\\Trennavar Server\\PostResults` | `TimeoutSeconds` |\n"
                                  "| `BufferDirectoryMaxSize` |\n";
    EXPECT_TRUE(Documented(reference, Client("_KIVRelay_HTTPServer_PortNumber")));
    EXPECT_FALSE(Documented(reference, Client("_KIVRelay_HTTPServer_Port")));
    EXPECT_TRUE(Documented(reference, Server("Software\\Tavrix\\Trennavar Server\\PostResults", "TimeoutSeconds")));
    EXPECT_FALSE(
        Documented(reference, Server("Software\\Tavrix\\Trennavar Server\\PostResults", "BufferDirectoryMaxSize")));
}

}  // namespace
