#pragma once

// The XML form of crypto's digests (formats/XMLSerialize.h has the rule). Header-only and included only by
// layers above crypto/: this is the one link from formats/ up to crypto/.

#include "crypto/OpenSSLHashValue.h"
#include "formats/XMLSerialize.h"

inline void XMLSave(XMLWriter& writer, const OpenSSLHashValue& hash) { XMLSaveHashValue(writer, hash); }
inline void XMLLoad(const XMLElement& element, OpenSSLHashValue& hash) { XMLLoadHashValue(element, hash); }
