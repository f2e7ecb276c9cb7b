#pragma once
// The extension of a file name, as the commands compare it with the ones they know.
#include <algorithm>
#include <cctype>
#include <string>

namespace Quilex::Probe {

// What follows the last dot of the last component of `path`, lower case; "" without one.
inline std::string LowerCaseExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace Quilex::Probe
