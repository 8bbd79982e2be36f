#include "downloadplugins/DownloadPluginStatus.h"

void JSONSerialize(JSONWriter& ar, const DownloadPluginStatus& status)
{
    BeginObject(ar);
    JSONSerialize(ar, "id", status.id);
    JSONSerialize(ar, "success", status.success);
    JSONSerialize(ar, "error", status.error);
    EndObject(ar);
}

void JSONSerialize(const SharingPtr<JSONValue>& ar, DownloadPluginStatus& status)
{
    BeginObject(ar);
    JSONSerialize(ar, "id", status.id);
    JSONSerialize(ar, "success", status.success);
    JSONSerialize(ar, "error", status.error);
    EndObject(ar);
}

DownloadPluginMessage::Kind DownloadPluginMessage::AsType(const UStringRef<UTF8>& text)
{
    if (text == U8("add")) return Add;
    if (text == U8("remove")) return Remove;
    if (text == U8("status")) return Status;
    return Unrecognized;
}

DownloadPluginMessage DownloadPluginMessage::Read(const SharingPtr<JSONValue>& root)
{
    BeginObject(root);
    CopiedUString<UTF8> kindText;
    JSONSerialize(root, "message", kindText);
    DownloadPluginMessage message;
    message.kind = AsType(kindText.Ref());
    switch (message.kind) {
    case Add:
        JSONSerialize(root, "protocol", message.protocol);
        JSONSerialize(root, "location", message.location);
        break;
    case Remove:
        JSONSerialize(root, "protocol", message.protocol);
        break;
    case Status:
        JSONSerialize(root, "id", message.batchID);
        JSONSerialize(root, "status", message.statuses);
        break;
    case Unrecognized:
        break;
    }
    return message;
}
