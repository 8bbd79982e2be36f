/*
 * Saves a digest as its algorithm name and hex text, and loads it by handing both to
 * MakeOpenSSLHashValueFromHex().
 */
#include "crypto/OpenSSLHashValueJSON.h"

void JSONSerialize(JSONWriter& ar, const OpenSSLHashValue& value)
{
    const CopiedUString<UTF8> algorithm = value.GetAlgorithmName();
    const AutoUString<UTF8> hex = value.AsHexUString();
    ar.BeginObject();
    JSONSerialize(ar, "algorithm", algorithm);
    JSONSerialize(ar, "value", hex);
    ar.EndObject();
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, OpenSSLHashValue& value)
{
    CopiedUString<UTF8> algorithm;
    CopiedUString<UTF8> hex;
    JSONSerialize(ar, "algorithm", algorithm);
    JSONSerialize(ar, "value", hex);
    // Assigned only after both members are read and decoded, so a throw keeps the old digest.
    value = MakeOpenSSLHashValueFromHex(ConstData(hex.begin(), hex.SizeInUnits()), algorithm.Ref());
}
