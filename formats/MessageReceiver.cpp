#include "formats/MessageReceiver.h"

MessageReceiver& MessageReceiver::Ignore()
{
    static IgnoreMessageReceiver ignore;
    return ignore;
}
