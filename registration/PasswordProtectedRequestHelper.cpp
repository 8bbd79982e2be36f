#include "registration/PasswordProtectedRequestHelper.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "http/server/HTTPText.h"
#include "platform/FileErrors.h"
#include "platform/FileReplacingDataSink.h"
#include "registration/BasicAuthCredentials.h"
#include "settings/ConfigurationNumber.h"
#include "settings/ConfigurationType.h"
#include "settings/ProtectedSecrets.h"
#include "settings/RegistryImplementation.h"
#include "trust/TextObfuscator.h"

const char* const PasswordProtectedRequestCore::cUserName = "tovek";

namespace {

bool Exists(const FileLocation& file)
{
    struct stat info;
    return ::stat(file.LibPath().c_str(), &info) == 0;
}

}  // namespace

PasswordProtectedRequestCore::PasswordProtectedRequestCore(const PasswordProtectedNames& names,
                                                           NullOr<std::string> fixedPassword,
                                                           FileLocation oneTimePasswordFile)
    : m_names(names), m_fixedPassword(std::move(fixedPassword)), m_oneTimeFile(std::move(oneTimePasswordFile))
{
}

PasswordProtectedRequestCore::~PasswordProtectedRequestCore()
{
    if (!m_fixedPassword.IsNull()) WipeText(m_fixedPassword.Value());
}

NullOr<std::string> PasswordProtectedRequestCore::Password() const
{
    if (!m_fixedPassword.IsNull()) return m_fixedPassword;
    const std::string setting(m_names.setting);
    ConfigurationString stored(cConfigurationClient, U8("KIVRelay"), U8("Comm"), HTTPText::Ref(setting), U8(""));
    std::string value = HTTPText::Std(stored.value.Ref());
    const std::string key(m_names.passwordKey);
    if (value.empty()) value = HTTPText::Std(RetrieveProtectedPassword(HTTPText::Ref(key)).Ref());
    if (value.empty()) return NullOr<std::string>();
    if (!textobfuscator::IsObfuscated(HTTPText::Ref(value)) &&
        !RegistryImplementation::ExistClientString(cConfigurationClient, U8("KIVRelay"), U8("Comm"),
                                                   HTTPText::Ref(setting))) {
        // A clear text in the relay's own settings goes into the password file; the setting is then emptied.
        if (StoreProtectedPassword(cRelayPasswordFile, HTTPText::Ref(key), HTTPText::Ref(value))) {
            try {
                stored.Set(U8(""));
            } catch (const ConfigurationStringWriteError&) {
                // The setting stays as it was; the password still works.
            }
        }
    }
    std::string clear = HTTPText::Std(UnobfuscateProtected(HTTPText::Ref(value)).Ref());
    WipeText(value);
    return NullOr<std::string>(clear);
}

PasswordCheckResult::Value PasswordProtectedRequestCore::VerifyCredentials(const HTTPHeaders& headers)
{
    NullOr<std::string> password = Password();
    const bool hasFile = Exists(m_oneTimeFile);
    if (password.IsNull() && !hasFile) return PasswordCheckResult::NotAllowed;
    const std::string authorization = HTTPText::Std(headers.ValueOrEmpty(U8("Authorization")));
    if (authorization.compare(0, 6, "Basic ") != 0) return PasswordCheckResult::InvalidCredentials;
    const NullOr<BasicAuthCredentials> credentials = ParseBasicAuth(HTTPText::Ref(authorization.substr(6)));
    if (credentials.IsNull() || credentials.Value().User() != cUserName)
        return PasswordCheckResult::InvalidCredentials;
    bool accepted = !password.IsNull() && ConstantTimeEqual(credentials.Value().Password(), password.Value());
    if (!password.IsNull()) WipeText(password.Value());
    if (accepted) return PasswordCheckResult::Accepted;
    if (!Exists(m_oneTimeFile)) return PasswordCheckResult::InvalidCredentials;
    return ConsumeOneTimePassword(credentials.Value().Password()) ? PasswordCheckResult::Accepted
                                                                   : PasswordCheckResult::InvalidCredentials;
}

bool PasswordProtectedRequestCore::ConsumeOneTimePassword(const std::string& password)
{
    AutoMutexAquisition held(m_lock);
    std::ifstream in(m_oneTimeFile.LibPath(), std::ios::binary);
    if (!in) FileErrors::ThrowOpenError(m_oneTimeFile, errno);
    std::string kept;
    std::string line;
    bool match = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (ConstantTimeEqual(line, password))
            match = true;
        else
            kept += line + "\n";
        WipeText(line);
    }
    if (match) {
        FileReplacingDataSink sink;
        DataReceiver& out = sink(m_oneTimeFile, m_oneTimeFile);
        out.Start();
        out.Receive(ConstData(kept.data(), kept.size()));
        out.ReceiveEnd();
    }
    WipeText(kept);
    return match;
}
