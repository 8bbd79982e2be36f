#pragma once

// The request parameters that certificate requests share, and the reading of the refresh-capable statement:
// present with any value but the empty text, "0" or "false" (exactly) means the computer can refresh its
// certificate later. A repeated parameter throws MoreThanOneURLValue.

#include "formats/URLInfo.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "text/UStringRef.h"

extern const UStringRef<UTF8> cCertificateUpdateComputerIdParameter;   // "computer-id"
extern const UStringRef<UTF8> cCertificateRefreshCapabilityParameter;  // "CertificateRefreshCapable"

bool RefreshCapableRequest(const CGIParameterMgr& parameters);
bool RefreshCapableRequest(const URLInfo& url);
