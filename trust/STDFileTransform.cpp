#include "trust/STDFileTransform.h"

#include "core/StringReceiver.h"

STDFileTransform STDFileTransform::Compressed()
{
    STDFileTransform transform;
    transform.m_type = cCompressed;
    return transform;
}

STDFileTransform STDFileTransform::Encrypted(ConstData iv, ConstData key)
{
    if (iv.Length() != kIVSize || key.Length() != kKeySize) {
        throw InvalidSTDFileTransform(U8("Invalid agent-transform (encryption key or IV size is wrong)"));
    }
    STDFileTransform transform;
    transform.m_type = cEncrypted;
    transform.m_iv.assign(iv.begin(), iv.end());
    transform.m_key.assign(key.begin(), key.end());
    return transform;
}

bool operator==(const STDFileTransform& a, const STDFileTransform& b)
{
    return a.Type() == b.Type() && a.IV() == b.IV() && a.Key() == b.Key();
}

std::string WriteSTDFileTransform(const STDFileTransform& transform)
{
    std::string bytes;
    StringReceiver out(bytes);
    out.Start();
    const unsigned char head[2] = {0, static_cast<unsigned char>(transform.Type())};
    out.Receive(ConstData(head, 2));
    if (transform.Type() == STDFileTransform::cEncrypted) {
        out.Receive(ConstData(transform.IV().data(), transform.IV().size()));
        out.Receive(ConstData(transform.Key().data(), transform.Key().size()));
    }
    out.ReceiveEnd();
    return bytes;
}

STDFileTransform ReadSTDFileTransform(ConstBuffer& buffer)
{
    if (buffer.AtEnd() || buffer.Get() != 0) {
        throw InvalidSTDFileTransform(U8("Invalid agent-transform (incompatible version)"));
    }
    if (buffer.AtEnd()) throw InvalidSTDFileTransform(U8("Invalid agent-transform (type is missing)"));
    switch (buffer.Get()) {
    case STDFileTransform::cPlain:
        return STDFileTransform::Plain();
    case STDFileTransform::cCompressed:
        return STDFileTransform::Compressed();
    case STDFileTransform::cEncrypted: {
        constexpr unsigned ivSize = STDFileTransform::kIVSize;
        constexpr unsigned keySize = STDFileTransform::kKeySize;
        if (buffer.Left() < ivSize + keySize) {
            throw InvalidSTDFileTransform(U8("Invalid agent-transform (encryption key size is too short)"));
        }
        const ConstData iv(buffer.position, ivSize);
        const ConstData key(buffer.position + ivSize, keySize);
        buffer.Skip(ivSize + keySize);
        return STDFileTransform::Encrypted(iv, key);
    }
    default:
        throw InvalidSTDFileTransform(U8("Invalid agent-transform (unknown type)"));
    }
}
