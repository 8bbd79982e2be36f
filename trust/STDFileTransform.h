#pragma once
// The transform of one site file as its file-list entry states it (plain, compressed, or AES-256-CBC encrypted
// with the entry's IV and key), and its binary form inside the entry:
//   version (1 byte, 0), type (1 byte), and for the encrypted type the IV (16 bytes) then the key (32 bytes).
// The key and IV are data of the file list, not secrets of this machine.

#include <cstdint>
#include <string>
#include <vector>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "text/ExceptionPL.h"

class InvalidSTDFileTransform : public ExceptionPL {
public:
    explicit InvalidSTDFileTransform(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

class STDFileTransform {
public:
    enum TransformType : uint8_t { cPlain = 0, cCompressed = 1, cEncrypted = 2 };

    static constexpr unsigned kIVSize = 16;   // AES-256-CBC
    static constexpr unsigned kKeySize = 32;  // AES-256-CBC

    STDFileTransform() = default;
    static STDFileTransform Plain() { return STDFileTransform(); }
    static STDFileTransform Compressed();
    // Copies of the IV and the key; InvalidSTDFileTransform unless they are 16 and 32 bytes long.
    static STDFileTransform Encrypted(ConstData iv, ConstData key);

    TransformType Type() const { return m_type; }
    const std::vector<unsigned char>& IV() const { return m_iv; }
    const std::vector<unsigned char>& Key() const { return m_key; }

private:
    TransformType m_type = cPlain;
    std::vector<unsigned char> m_iv;
    std::vector<unsigned char> m_key;
};

bool operator==(const STDFileTransform& a, const STDFileTransform& b);

// The binary form: 2 bytes, or 50 for the encrypted type.
std::string WriteSTDFileTransform(const STDFileTransform& transform);
// Reads one binary form at the cursor and leaves the cursor just after it. InvalidSTDFileTransform with
// "Invalid agent-transform (incompatible version)", "(type is missing)", "(encryption key size is too short)"
// or "(unknown type)".
STDFileTransform ReadSTDFileTransform(ConstBuffer& buffer);
