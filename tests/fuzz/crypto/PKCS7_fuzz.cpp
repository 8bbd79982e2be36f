// PKCS#7 from outside. First byte even: a streaming envelope for the development relay, decrypted as a pull
// stream whole and in the input's cuts with the same content, and its recipients asked for from the header
// alone. Odd: a signed message in DER, its signers, certificates and detached state read out, and written
// again to DER that reads back to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/DebuggableException.h"
#include "crypto/AutoBIO.h"
#include "crypto/EncryptionCredentials.h"
#include "crypto/Keys.h"
#include "crypto/PKCS7Decryptor.h"
#include "crypto/PKCS7Object.h"
#include "crypto/X509Certificate.h"
#include "crypto/X509Stack.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"
#include "fuzz/crypto/FuzzCrypto.h"

namespace {

AutoX509 Certificate(const std::string& name)
{
    const std::string pem = fuzz::DevelopmentPKIFile(name + ".cert.pem");
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    return PEMReadX509(bio);
}

const std::vector<EncryptionCredentials>& Relay()
{
    static const std::vector<EncryptionCredentials> credentials = [] {
        const std::string key = fuzz::DevelopmentPKIFile("relay.key.pem");
        AutoBIO bio = NewBIO(ConstData(key.data(), key.size()));
        return std::vector<EncryptionCredentials>{EncryptionCredentials(Certificate("relay"), ReadPrivateKey(bio, ConstData()))};
    }();
    return credentials;
}

std::string Decrypt(fuzz::CutInput input)
{
    std::string plain;
    fuzz::CutReader source(input);
    try {
        PKCS7Decryptor decryptor;
        DataReader& in = decryptor(Relay(), source);
        unsigned char storage[331];
        for (int stalls = 0; !in.Finished() && stalls < 100000; ++stalls) {
            Buffer buffer(storage, storage + sizeof storage);
            in >> buffer;
            plain.append(reinterpret_cast<const char*>(storage), buffer.position - storage);
        }
    } catch (const DebuggableException& e) {
        return std::string("error ") + typeid(e).name();
    }
    return plain;
}

void Signed(ConstData der)
{
    AutoPKCS7 object;
    try {
        AutoBIO bio = NewBIO(der);
        object = ReadPKCS7(bio);
    } catch (const DebuggableException&) {
        return;
    }
    try {
        IsDetachedSignature(object);
        GetSigned(object);
        GetSigners(object, nullptr);
        AutoX509Stack certificates = CreateX509Stack();
        const AutoX509 owner = Certificate("owner");
        PushX509(certificates, owner.Get());
        GetSigners(object, certificates);
    } catch (const DebuggableException&) {
    }
    try {
        GetEnveloped(object);
    } catch (const DebuggableException&) {
    }
    std::string once;
    try {
        once = WritePKCS7(object);
    } catch (const DebuggableException&) {
        return;
    }
    AutoBIO again = NewBIO(ConstData(once.data(), once.size()));
    AutoPKCS7 back = ReadPKCS7(again);
    if (WritePKCS7(back) != once)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::StartCrypto();
    if (size == 0)
        return 0;
    if (data[0] % 2 == 1) {
        Signed(ConstData(data + 1, data + size));
        return 0;
    }
    fuzz::CutInput cut = fuzz::Cut(data + 1, size - 1);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    // A content key that does not decrypt is replaced by a random one (the crypto library's defence against
    // padding oracles), so such an envelope decrypts to noise or fails at random. Only an envelope that reads
    // the same twice is held to reading the same in pieces.
    const std::string plain = Decrypt(whole);
    if (plain.compare(0, 6, "error ") != 0 && Decrypt(whole) == plain)
        fuzz::SameOutcome(plain, Decrypt(cut));
    try {
        AutoX509Stack recipients = CreateX509Stack();
        const AutoX509 relay = Certificate("relay");
        PushX509(recipients, relay.Get());
        EncryptedTextHasAllRecipients(recipients, ConstData(whole.payload, whole.payload + whole.size));
    } catch (const DebuggableException&) {
    }
    return 0;
}
