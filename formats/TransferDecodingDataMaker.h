#pragma once
// TransferDecodingDataMaker: turns a part's body lines into decoded bytes for the Content-Transfer-Encoding
// named: "base64", "quoted-printable", or anything else ("7bit", "8bit", "", "Base64" too: names are
// compared exactly) passed unchanged with each line break written as CR LF.

#include "core/ConstData.h"
#include "core/DataReceiver.h"
#include "core/LineFlattener.h"
#include "core/LineReceiver.h"
#include "formats/Base64DecodingDataMaker.h"
#include "formats/QuotedPrintableLineMaker.h"

class TransferDecodingDataMaker : public QuotedPrintableLineMaker {
public:
    TransferDecodingDataMaker() = default;
    LineReceiver& operator()(ConstData encoding, DataReceiver& out);

private:
    Base64DecodingDataMaker m_base64;
    LineFlattener m_flattener;
};
