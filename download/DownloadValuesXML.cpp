#include "download/DownloadValuesXML.h"

#include "crypto/OpenSSLHashValueXML.h"
#include "formats/XMLSerialize.h"

void XMLSerialize(XMLWriter& writer, const DownloadRequestTarget& target)
{
    XMLSerialize(writer, U8("ActionID"), target.GetActionID());
    XMLSerialize(writer, U8("Index"), target.GetIndex());
    XMLSave(writer, U8("Hashes"), target.GetHashes());
    XMLSerialize(writer, U8("Size"), target.GetSize());
    XMLSerialize(writer, U8("URL"), target.GetURL());
}

void XMLSerialize(XMLWriter& writer, const DownloadError& error)
{
    XMLSave(writer, U8("ErrorCode"), error.code);
    XMLSave(writer, U8("ErrorString"), error.message);
}

void XMLSerialize(XMLWriter& writer, const DownloadStatus& status)
{
    XMLSave(writer, U8("State"), status.state);
    XMLSave(writer, U8("Timestamp"), status.timestamp);
    XMLSave(writer, U8("RetryCount"), status.retryCount);
    XMLSerialize(writer, U8("Error"), status.error);
}
