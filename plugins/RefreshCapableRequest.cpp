#include "plugins/RefreshCapableRequest.h"

const UStringRef<UTF8> cCertificateUpdateComputerIdParameter = U8("computer-id");
const UStringRef<UTF8> cCertificateRefreshCapabilityParameter = U8("CertificateRefreshCapable");

bool RefreshCapableRequest(const CGIParameterMgr& parameters)
{
    if (!parameters.ExistsParam(cCertificateRefreshCapabilityParameter)) return false;
    const UStringRef<UTF8> value = parameters.GetSingleValueString(cCertificateRefreshCapabilityParameter);
    return !(value.IsEmpty() || value == U8("0") || value == U8("false"));
}

bool RefreshCapableRequest(const URLInfo& url)
{
    return RefreshCapableRequest(CGIParameterMgr(url));
}
