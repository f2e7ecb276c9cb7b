// The DVD path grammar over any text: a path is refused exactly when it has no
// "dvd://" or a disc part longer than 2048 bytes; otherwise the disc path is the disc part
// up to the first ":title=" less one trailing separator, the root path is the disc path
// or a folder of it, and the title number reads like atoi, 0 outside 1 to 100.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Host/Pipeline/IDVDReader.h"
#include "Proc/Parsers/DVD/DVDRules.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Quilex::Proc::IDVDReader;

// The title number as the C library reads it, clamped to 0 outside 1 to 100.
int ReferenceTitle(const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < 0 || value > Quilex::Proc::MAX_DVD_TITLE) {
        return 0;
    }
    return static_cast<int>(value);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

void Check(const std::string& text) {
    const auto parts = Quilex::Proc::ParseDVDPath(text);
    const size_t prefix = text.find(IDVDReader::DVD_PATH_PREFIX);
    if (prefix == std::string::npos) {
        if (parts) {
            quilex_fuzz::Fault("a path without the prefix was accepted");
        }
        return;
    }
    const std::string disc = text.substr(prefix + IDVDReader::DVD_PATH_PREFIX.size());
    if (disc.size() > Quilex::Proc::MAX_DVD_DISC_PART) {
        if (parts) {
            quilex_fuzz::Fault("a disc part over the limit was accepted");
        }
        return;
    }
    if (!parts) {
        quilex_fuzz::Fault("a path with the prefix was refused");
    }
    const size_t titlePrefix = disc.find(IDVDReader::DVD_TITLE_PREFIX);
    std::string discPath = disc.substr(0, titlePrefix);
    if (!discPath.empty() && IsSeparator(discPath.back())) {
        discPath.pop_back();
    }
    if (parts->discPath != discPath) {
        quilex_fuzz::Fault("wrong disc path");
    }
    const int title =
        titlePrefix == std::string::npos
            ? 0
            : ReferenceTitle(disc.substr(titlePrefix + IDVDReader::DVD_TITLE_PREFIX.size()));
    // strtoll stops at a NUL byte, the grammar at the first non-digit: the same place.
    if (parts->title != title) {
        quilex_fuzz::Fault("wrong title number");
    }
    const std::string& root = parts->rootPath;
    const bool isFolderOfDisc = root.size() < discPath.size() &&
                                discPath.compare(0, root.size(), root) == 0 &&
                                IsSeparator(discPath[root.size()]) && !root.empty();
    if (root != discPath && !isFolderOfDisc) {
        quilex_fuzz::Fault("the root path is no folder of the disc path");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quilex_fuzz::Quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(text);
    // The same text behind the prefix, so that most inputs reach the disc part's rules.
    Check(IDVDReader::DVD_PATH_PREFIX + text);
    return 0;
}
