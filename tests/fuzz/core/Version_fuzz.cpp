// Version text and records: the text read whole and in the input's cuts gives the same version, which
// writes as text that reads back to itself; the payload read as a record either fails with the reader's
// errors or writes back to a record of the same version.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "core/ManyVersion.h"
#include "core/StringReceiver.h"
#include "fuzz/FuzzCuts.h"

namespace {

ManyVersion Read(fuzz::CutInput input)
{
    ManyVersion version;
    ManyVersionMaker maker;
    DataReceiver& lexer = maker(version);
    lexer.Start();
    fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { lexer.Receive(ConstData(p, p + n)); });
    lexer.ReceiveEnd();
    return version;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    const ManyVersion version = Read(whole);
    if (!(Read(cut) == version))
        std::abort();
    if (!(TextToManyVersion(ManyVersionToText(version)) == version))
        std::abort();
    const ManyVersion other = TextToManyVersion(ConstData(data, data + size / 2));
    if (Dominates(version, other) && Dominates(other, version) && !(version == other))
        std::abort();
    if ((version < other) && (other < version))
        std::abort();
    Sup(version, other);
    Inf(version, other);

    ManyVersion record;
    ConstDataReader reader(ConstData(whole.payload, whole.payload + whole.size));
    try {
        DataSerialize(reader, record);
    } catch (const DebuggableException&) {
        return 0;
    }
    std::string bytes;
    StringReceiver out(bytes);
    DataSerialize(static_cast<ByteSink&>(out), record);
    ManyVersion again;
    ConstDataReader back(ConstData(bytes.data(), bytes.size()));
    DataSerialize(back, again);
    if (!(again == record))
        std::abort();
    return 0;
}
