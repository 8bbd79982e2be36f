#include "registration/RelayChainMessage.h"

#include "http/server/HTTPText.h"
#include "registration/ClientRegisterVocabulary.h"
#include "trust/SystemDerivedKey.h"

RelayChainMessage::RelayChainMessage() : m_computerName(HTTPText::Std(ComputerName().Ref())) {}

std::string RelayChainMessage::RelayChainNode(const std::string& tag, uint64_t computerID) const
{
    using namespace ClientRegisterVocabulary;
    return tag + HTTPText::Std(cRelayChainColon) + std::to_string(computerID) + HTTPText::Std(cRelayChainOpen) +
           m_computerName + HTTPText::Std(cRelayChainClose);
}
