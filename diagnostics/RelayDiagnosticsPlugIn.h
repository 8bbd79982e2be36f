#pragma once

// RelayDiagnosticsPlugIn: the relay's diagnostics pages ("RelayDiagnostics", "rd", the CGI path), "cleanQC"
// (empties the fast-question queues), "rd-proxy" (fetches one of the relay's own CGI paths for the page) and
// the page's script and style sheet, which are served from the web root without a login.
//
// With a password (setting KIVRelay/Diagnostics/Password, usually moved into the password file at start-up)
// every page needs TLS and a session: the login page carries a one-time nonce, a login posts it back with the
// password in the body, and the session travels in the cookie "KIVRelayDiagnosticsSession" (Secure,
// HttpOnly, SameSite=Strict) for 10 minutes. Failed logins lock the login out (KIVRelay/Diagnostics/
// MaxLoginAttempts, LockoutDurationMinutes); beyond that a peer may post at most 10 logins a minute.
// Passwords, nonces and sessions are compared in constant time and never logged. Without a password, the
// pages are open, but "cleanQC" and "rd-proxy" answer loopback peers only. Both refuse requests sent from
// another site's page.
//
// The rest of the directory, reachable from here:
//   diagnostics/DiagnosticsPageFrame.h             the page and the three short pages
//   diagnostics/DiagnosticsSettingsSections.h      the settings lists
//   diagnostics/DiagnosticsInformationSections.h   the query list and the information sections
//   diagnostics/DiagnosticsTemplate.h              template filling and value forms
//   diagnostics/RelayDiagnosticsLogin.h            nonces and the login page
//   diagnostics/SessionToken.h, CircularQueue.h    the tokens and the nonce queue
//   diagnostics/AccountLockout.h                   the lock-out
//   diagnostics/HTTPCookie.h, HTTPCookieReceiver.h cookies
//   diagnostics/RdProxyTarget.h, CrossSiteRequest.h  what the proxy may fetch; cross-site requests
//   diagnostics/DigestText.h                       digests and the constant-time comparison
//   diagnostics/RelayDiagnostics.js, .css          the page's script and style sheet (web-root files)

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/AccountLockout.h"
#include "diagnostics/CircularQueue.h"
#include "diagnostics/HTTPCookie.h"
#include "diagnostics/SessionToken.h"
#include "http/client/HTTPRequester.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "plugins/PeerAttemptLimit.h"

class BufferDirCounter;
class GatherOptionsManager;
class PostFileOptionsManager;
class URLToGatherIDMap;

class RelayDiagnosticsPlugIn : public HTTPPlugIn {
public:
    // The largest login body read; past it the login fails as any unreadable request does.
    static constexpr uint64_t cMaxLoginBodyBytes = 64 * 1024;
    using Clock = std::function<TimeMark()>;
    static constexpr uint32_t cNonceCapacity = 64;
    static constexpr uint64_t cCookieMaxAgeSeconds = 600;

    RelayDiagnosticsPlugIn(GatherOptionsManager& gather, PostFileOptionsManager& postFile,
                           HTTPServerConfiguration& server, URLToGatherIDMap& sites, BufferDirCounter& normalBuffer,
                           BufferDirCounter& fastBuffer, bool authenticating, Clock clock = &TimeMark::Now);

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    void ProcessRequest(const HTTPRequestPtr& request, PlugInAnswers& answers,
                        const std::atomic<bool>& stopFlag, const HTTPServerConfiguration& configuration,
                        ThreadGroup& requestThreads) override;
    bool RequireValidClientCertificate() const override { return false; }

    bool IsAuthenticationRequired() const { return !m_password.empty(); }
    bool IsValidLogin(const std::string& password) const;
    void CleanSessionTokens();

private:
    // wrongPassword: the page follows a login with a wrong password, and says so.
    void ProcessLoginPage(HTTPPlugInInterface& channel, bool wrongPassword);
    // 401 with the lock-out page, saying how long it still lasts.
    HTTPResponse LockoutPage() const;
    void ProcessRequestHelper(HTTPPlugInInterface& channel, const HTTPCookie& session);
    void Proxy(HTTPPlugInInterface& channel);
    // True when the login made the request authenticated; false with an answer written when it ended it.
    // wrongPassword: set when the posted password was not the right one.
    bool Login(HTTPPlugInInterface& channel, const std::string& password, const std::string& rnd,
               HTTPCookie& session, bool& answered, bool& wrongPassword);
    bool CheckSession(const HTTPPlugInInterface& channel, HTTPCookie& session);
    void AnswerFailure(HTTPPlugInInterface& channel, bool authenticated);

    GatherOptionsManager& m_gather;
    PostFileOptionsManager& m_postFile;
    HTTPServerConfiguration& m_server;
    URLToGatherIDMap& m_sites;
    BufferDirCounter& m_normalBuffer;
    BufferDirCounter& m_fastBuffer;
    // One-shot requests of its own: the relay's parent requester would take 127.0.0.1 for a proxy agent
    // parent and send the relay's client credentials.
    HTTPRequester m_localRequester;
    Clock m_clock;
    std::recursive_mutex m_mutex;
    std::vector<SessionToken> m_sessions;
    CircularQueue<SessionToken> m_nonces{cNonceCapacity};
    std::string m_password;
    RelayDiagnosticsLockoutChecker m_lockout;
    // Login posts per peer, beside the lock-out: a refused post is not looked at, so it counts as no failure.
    PeerAttemptLimit m_loginPosts;
    bool m_authenticating;
};
