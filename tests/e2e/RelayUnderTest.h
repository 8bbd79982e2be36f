#pragma once
// The real KIVRelay program under a temporary KIV_ROOT: its settings file (port, loopback binding, storage
// folders, the relay's own computer ID, further client-form settings), a signed development masthead, the
// process started in the foreground and stopped with SIGTERM.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

class RelayUnderTest {
public:
    // name: the label of the relay in the case ("A", "B"); binaryDir: where KIVRelay and lib/ are.
    RelayUnderTest(std::string name, std::string binaryDir, std::string sourceDir);
    ~RelayUnderTest();
    RelayUnderTest(const RelayUnderTest&) = delete;
    RelayUnderTest& operator=(const RelayUnderTest&) = delete;

    const std::string& Name() const { return m_name; }
    uint16_t Port() const { return m_port; }
    std::string Root() const { return m_root; }
    // Where the relay keeps its files (var/opt/KIVRelay under the root).
    std::string Storage() const { return m_root + "/var/opt/KIVRelay"; }
    // A client-form setting: the section "_{component}_{section}_{name}" with the entry "value".
    void SetClient(const std::string& key, const std::string& value) { m_client[key] = value; }
    // An entry of the server section "Software\Tavrix\Trennavar Server\{subkey}".
    void SetServer(const std::string& subkey, const std::string& name, const std::string& value)
    {
        m_server[subkey][name] = value;
    }
    void SetComputerID(uint64_t id) { m_computerID = id; }
    // The data folder made by a recipe of the project ("run.sh": tools/make-run-data.sh, "setup": the setup
    // script) with that parent base URL; the runner's own settings are then merged into its settings file.
    void SetRecipe(const std::string& recipe, const std::string& parent)
    {
        m_recipe = recipe;
        m_recipeParent = parent;
    }
    bool HasRecipe() const { return !m_recipe.empty(); }
    void AddMastheadHeader(const std::string& line) { m_mastheadHeaders.push_back(line); }
    // A file below the storage folder, written with its directories before the start.
    void AddFile(const std::string& path, const std::string& text) { m_files[path] = text; }
    // A file below the root folder rather than the storage folder.
    void AddRootFile(const std::string& path, const std::string& text) { m_rootFiles[path] = text; }
    // A file below the storage folder readable by its owner only (a key).
    void AddPrivateFile(const std::string& path, const std::string& text) { m_privateFiles[path] = text; }
    // A PEM file the masthead carries as its "Encryption-Certificate" part.
    void SetMastheadEncryptionCertificate(const std::string& file) { m_encryptionCertificate = file; }

    // Writes the files and starts the program; false (with the reason in Failure()) when it does not listen.
    bool Start();
    // SIGTERM, then SIGKILL when the relay has not exited after the limit (a stop that a case does not judge
    // waits long: a relay killed while it shuts down would not save what the later steps look for). True when
    // it exited with status 0 before it had to be killed.
    bool Stop(int limitSeconds = 120);
    // SIGKILL: the relay gets no chance to save or clean up.
    void Kill();
    const std::string& Failure() const { return m_failure; }
    // The running program's process ID; -1 when it is not running.
    pid_t Pid() const { return m_pid; }
    std::string LogTail(std::size_t lines = 40) const;
    std::string Database() const { return m_root + "/var/opt/KIVRelay/registrationlist.db"; }

private:
    void WriteFiles() const;
    void RunRecipe(const std::string& settings) const;
    void WritePrivateFiles() const;

    std::string m_name;
    std::string m_binaryDir;
    std::string m_sourceDir;
    std::string m_root;
    uint16_t m_port = 0;
    int m_reservation = -1;  // holds m_port from the constructor to the destructor
    uint64_t m_computerID = 0;
    std::string m_recipe;
    std::string m_recipeParent;
    std::map<std::string, std::string> m_client;
    std::map<std::string, std::map<std::string, std::string>> m_server;
    std::vector<std::string> m_mastheadHeaders;
    std::map<std::string, std::string> m_files;
    std::map<std::string, std::string> m_rootFiles;
    std::map<std::string, std::string> m_privateFiles;
    std::string m_encryptionCertificate;
    pid_t m_pid = -1;
    std::string m_failure;
};

// Binds a TCP socket to a free port on every address with SO_REUSEADDR and never listens on it: while it is open no
// other process's ephemeral bind or connect takes the port, and a relay (which binds with SO_REUSEADDR) still can.
// The socket; the port in the argument.
int ReservePort(uint16_t& port);
// A port free a moment ago, for a peer program that binds it itself soon after (benchmarks).
uint16_t FreePort();
bool WaitForListener(uint16_t port, int limitSeconds);

}  // namespace e2e
