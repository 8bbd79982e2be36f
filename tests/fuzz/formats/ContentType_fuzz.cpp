// A Content-Type value read as a structured field, whole and in the input's cuts: the type and every kept
// parameter must come out the same.

#include <cstdint>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "formats/ContentTypeReceiver.h"
#include "formats/HashAlgorithmNameLookup.h"
#include "formats/StructuredFieldMaker.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"

namespace {

// Matches the exact bytes, so "SHA1" gives 0 just as an unknown name does.
int32_t Digests(const UStringRef<UTF8>& name)
{
    const std::string n(reinterpret_cast<const char*>(name.begin()), name.SizeInUnits());
    return n == "sha1" ? 64 : n == "sha256" ? 672 : 0;
}

// The closing bar keeps neighbouring fields apart: "ab" then "c" logs as "ab|c|", while "a" then
// "bc" logs as "a|bc|". Without it both would read "abc" and a shifted boundary would go unseen.
std::string Text(ConstData bytes) { return std::string(bytes.Chars(), bytes.Length()) + "|"; }

std::string Read(fuzz::CutInput input)
{
    ContentTypeReceiver type;
    StructuredFieldMaker maker(type);
    try {
        maker.Start();
        fuzz::ForEachPiece(input, [&](const uint8_t* p, size_t n) { maker.Receive(ConstData(p, p + n)); });
        maker.ReceiveEnd();
    } catch (const DebuggableException& e) {
        // Fields are logged only after ReceiveEnd succeeds, so a failed reading is judged by its
        // exception type alone.
        return std::string("error ") + typeid(e).name();
    }
    std::string log = std::to_string(type.Type().value) + "|" + Text(type.Boundary()) + Text(type.TypeParameter()) +
                      Text(type.Charset()) + Text(type.Protocol());
    for (const int32_t nid : type.Micalg())
        log += std::to_string(nid) + ",";
    // The character set is logged as well as the raw charset parameter, so a difference in either
    // one shows.
    const UStringRef<UTF8> charset = type.CharacterSet();
    log.append(reinterpret_cast<const char*>(charset.begin()), charset.SizeInUnits());
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Installed before the first Read, so both readings run with the same lookup.
    SetHashAlgorithmNIDLookup(&Digests);
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    fuzz::SameOutcome(Read(whole), Read(cut));
    return 0;
}
