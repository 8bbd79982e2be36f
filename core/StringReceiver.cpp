#include "core/StringReceiver.h"

void StringReceiver::Start() {
    if (m_target) m_target->clear();
}

void StringReceiver::Receive(ConstData data) {
    if (m_target && data.Length()) m_target->append(data.Chars(), data.Length());
}
