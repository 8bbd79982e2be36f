/*
 * Forwards bytes to the target, or drops them while none is set.
 */
#include "core/DataAppender.h"

void DataAppender::Receive(ConstData data) {
    if (m_target) m_target->Receive(data);
}
