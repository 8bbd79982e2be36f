// The XML library's reader as the relay uses it (no schema, no entity resolver): any input either gives a
// tree or the reader's error, and the tree is walked to its leaves.

#include <cstdint>
#include <string>

#include "core/DebuggableException.h"
#include "core/OwnedFunctionInvocation.h"
#include "formats/SAXParser.h"
#include "formats/XMLElement.h"
#include "formats/XercesInitialization.h"

namespace {

size_t Walk(const XMLElement& element)
{
    size_t count = element.Name().SizeInUnits() + element.GetValue().SizeInUnits();
    for (const auto& attribute : element.Attributes())
        count += attribute.first.Ref().SizeInUnits() + attribute.second.Ref().SizeInUnits();
    for (const XMLElement& child : element.Children())
        count += Walk(child);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OwnedFunctionInvocation<DisposeByTerminate> library = InitializeXerces();
    try {
        AutoPtr<XMLElement> root = ParseXMLToTree(ConstData(data, data + size), NullOr<FileLocation>(),
                                                  NullOrRef<::EntityResolver>());
        if (!root.IsNull())
            Walk(*root);
    } catch (const DebuggableException&) {
    }
    return 0;
}
