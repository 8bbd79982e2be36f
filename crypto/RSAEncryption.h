#pragma once
// RSA-OAEP encryption of data of any length with a certificate's public key or a private key: the data is
// cut into blocks of (modulus bytes - 42), the most one OAEP block carries, and each block's ciphertext of
// exactly the modulus size is appended to the output in order. Output vectors are appended to, not cleared;
// on a failure the blocks done before stay in them.

#include "core/ConstData.h"
#include "core/DebuggableException.h"
#include "crypto/OpenSSLError.h"

#include <openssl/evp.h>

#include <vector>

KIV_OPENSSL_ERROR_CLASS(RSA_public_encrypt_failed);
KIV_OPENSSL_ERROR_CLASS(RSA_private_decrypt_failed);
class NotAnRSAPublicKey : public DebuggableException {};
class NotAnRSAPrivateKey : public DebuggableException {};
// The key's modulus is too short to carry any data in an OAEP block.
class RSAEncryptInputTooLong : public DebuggableException {};

void RSAEncryptWithPublicKey(ConstData input, std::vector<unsigned char>& output, EVP_PKEY* key);
void RSADecryptWithPrivateKey(ConstData input, std::vector<unsigned char>& output, EVP_PKEY* key);
