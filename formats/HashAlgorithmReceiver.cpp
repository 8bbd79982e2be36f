#include "formats/HashAlgorithmReceiver.h"

#include "core/Ascii.h"

void HashAlgorithmReceiver::Start()
{
    m_name.Clear();
    m_target->clear();
}

void HashAlgorithmReceiver::Receive(ConstData data)
{
    for (unsigned char b : data) {
        if (b <= 32)
            continue;
        if (b == ',')
            AddName();
        else
            m_name.Put(Ascii::lowercaseTable[b]);
    }
}

void HashAlgorithmReceiver::ReceiveEnd() { AddName(); }

void HashAlgorithmReceiver::AddName()
{
    const ConstData name = m_name.Filled();
    const int32_t nid = LookupHashAlgorithmNIDOfName(UStringRef<UTF8>(name.begin(), name.end()));
    if (nid != 0)
        m_target->insert(nid);
    m_name.Clear();
}
