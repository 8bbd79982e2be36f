#include "platform/BuiltInLocation.h"

#include <cstdlib>

std::string BuiltInRoot()
{
    const char* root = std::getenv("KIV_ROOT");
    return root ? std::string(root) : std::string();
}

std::string BuiltInPath(const std::string& absolutePath)
{
    std::string root = BuiltInRoot();
    if (root.empty() || absolutePath.empty() || absolutePath[0] != '/')
        return absolutePath;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root == "/")
        return absolutePath;
    return root + absolutePath;
}

FileLocation BuiltInLocation(const UStringRef<UTF8>& absolutePath)
{
    const std::string path = BuiltInPath(std::string(reinterpret_cast<const char*>(absolutePath.begin()),
                                                     absolutePath.SizeInUnits()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(path.data());
    return FileLocation(UStringRef<UTF8>(bytes, bytes + path.size()));
}
