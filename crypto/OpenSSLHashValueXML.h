#pragma once
// The XML form of a digest (formats/XMLSerialize.h holds the rule, XMLSaveHashValue / XMLLoadHashValue): the
// attribute "hashAlgorithm" with the algorithm's name, then the digest in lower-case hexadecimal as the
// element's text. Loading without the attribute refuses algorithm 0 (OpenSSLBadHashValueAlgorithm); an
// unknown name or bad hexadecimal text throws what the value's constructors and the rule throw.

#include "crypto/OpenSSLHashValue.h"
#include "formats/XMLSerialize.h"

inline void XMLSave(XMLWriter& writer, const OpenSSLHashValue& hash) { XMLSaveHashValue(writer, hash); }
inline void XMLLoad(const XMLElement& element, OpenSSLHashValue& hash) { XMLLoadHashValue(element, hash); }
