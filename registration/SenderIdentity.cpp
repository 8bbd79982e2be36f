#include "registration/SenderIdentity.h"

#include "core/AsciiNumerals.h"
#include "http/server/loop/ConnectedSocket.h"
#include "http/server/HTTPText.h"
#include "registration/ClientRegistrationList.h"
#include "site/SiteCertificateAttributes.h"

namespace {

constexpr uint32_t cCertificateFoundValid = 1;

}  // namespace

NullOr<uint64_t> CertifiedComputerID(const ConnectedSocket& connection)
{
    if (connection.CertificateMark() != cCertificateFoundValid) return NullOr<uint64_t>();
    X509* certificate = connection.GetClientCertificate();
    if (!certificate) return NullOr<uint64_t>();
    const ConstData id = FirstNameWithHead(certificate, ConstData("ComputerID:"));
    bool numeral = !id.IsEmpty() && id.Length() <= 20;
    for (const char c : HTTPText::Std(id)) numeral = numeral && c >= '0' && c <= '9';
    if (!numeral) return NullOr<uint64_t>();
    return NullOr<uint64_t>(ReadAsciiDecimalNumeral64WithDefault(id, 0));
}

bool IsSenderOrBelowIt(ClientRegistrationList& registrations, uint64_t sender, uint64_t id)
{
    if (id == sender) return true;
    const ClientRoute route = registrations.FirstHopTo(id);
    return route.m_Kind == ThroughRelay && route.m_ID == sender;
}
