/*
 * Feeds the version's text to a local SHA-1 receiver in one piece; ReceiveEnd must come before the
 * digest is read.
 */
#include "crypto/ManyVersionSHA1.h"

#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"

AutoUString<UTF8> ManyVersionToSHA1(ConstManyVersionRef version)
{
    const USAsciiStringOfCapacity<1407> text = ManyVersionToText(version);
    OpenSSLHashReceiver hash;
    DataReceiver& receiver = hash(EVPDigests::SHA1());
    receiver.Start();
    receiver.Receive(text.AsConstData());
    receiver.ReceiveEnd();
    return hash.Value().AsHexUString();
}
