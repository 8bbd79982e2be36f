#pragma once
// One node of the relay chain ("x-tavrix-itclient-relay-chain"): tag ":" computer ID "(" computer name ")".
// The machine's computer name is read when the object is built, so each answer sees the current name.

#include <cstdint>
#include <string>

class RelayChainMessage {
public:
    RelayChainMessage();
    explicit RelayChainMessage(std::string computerName) : m_computerName(std::move(computerName)) {}

    std::string RelayChainNode(const std::string& tag, uint64_t computerID) const;

private:
    std::string m_computerName;
};
