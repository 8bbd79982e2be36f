#include "formats/TransferDecodingDataMaker.h"

LineReceiver& TransferDecodingDataMaker::operator()(ConstData encoding, DataReceiver& out)
{
    if (encoding == ConstData("base64"))
        return m_base64(out);
    LineReceiver& lines = m_flattener(LineFlattener::crlf, out);
    if (encoding == ConstData("quoted-printable"))
        return QuotedPrintableLineMaker::operator()(lines);
    return lines;
}
