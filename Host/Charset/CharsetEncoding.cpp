// Character-set detection: byte-order marks first, then uchardet's statistics.
#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <type_traits>

#include "Host/Charset/CharsetEncoding.h"

namespace Quilex::CharsetEncoding {
namespace {

// Text files larger than this are judged by their beginning: a subtitle file is far
// smaller, and the statistics settle long before.
constexpr size_t MAX_DETECTION_BYTES = 8 * 1024 * 1024;

struct DetectorDeleter {
    void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};
using DetectorPtr = std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter>;

// The encoding a byte-order mark at the start of `data` announces, "" without one.
// UTF-32LE's mark begins with UTF-16LE's, so it is tested first.
std::string EncodingOfByteOrderMark(const unsigned char* data, size_t size) {
    const auto startsWith = [&](std::initializer_list<unsigned char> mark) {
        return size >= mark.size() && std::equal(mark.begin(), mark.end(), data);
    };
    if (startsWith({0xEF, 0xBB, 0xBF})) {
        return UTF8;
    }
    if (startsWith({0xFF, 0xFE, 0x00, 0x00})) {
        return UTF32_LE;
    }
    if (startsWith({0x00, 0x00, 0xFE, 0xFF})) {
        return UTF32_BE;
    }
    if (startsWith({0xFF, 0xFE})) {
        return UTF16_LE;
    }
    if (startsWith({0xFE, 0xFF})) {
        return UTF16_BE;
    }
    return {};
}

// Feeds text to uchardet piece by piece and reports its verdict.
class Detector {
public:
    Detector() : m_detector(uchardet_new()) {}

    // False when the detector could not take the data (out of memory).
    bool Feed(const char* data, size_t size) {
        return m_detector && uchardet_handle_data(m_detector.get(), data, size) == 0;
    }
    std::string Verdict() {
        if (!m_detector) {
            return {};
        }
        uchardet_data_end(m_detector.get());
        const char* charset = uchardet_get_charset(m_detector.get());
        return charset ? charset : "";
    }

private:
    DetectorPtr m_detector;
};

}  // namespace

std::string CheckForUnicode(const ioPath& path) {
    std::ifstream in(path.utf8string(), std::ios::binary);
    std::array<unsigned char, 4> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    return EncodingOfByteOrderMark(head.data(), static_cast<size_t>(in.gcount()));
}

std::string DetectCharsetEncoding(const ioPath& path) {
    std::ifstream in(path.utf8string(), std::ios::binary);
    if (!in) {
        return {};
    }
    Detector detector;
    std::array<char, 64 * 1024> chunk{};
    size_t total = 0;
    bool first = true;
    while (total < MAX_DETECTION_BYTES &&
           in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())).gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        if (first) {
            const std::string marked =
                EncodingOfByteOrderMark(reinterpret_cast<const unsigned char*>(chunk.data()), n);
            if (!marked.empty()) {
                return marked;
            }
            first = false;
        }
        if (!detector.Feed(chunk.data(), n)) {
            return {};
        }
        total += n;
    }
    if (in.bad()) {
        return {};
    }
    return detector.Verdict();
}

std::string DetectStringCharsetEncoding(const std::string& text) {
    const std::string marked =
        EncodingOfByteOrderMark(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (!marked.empty()) {
        return marked;
    }
    Detector detector;
    if (!detector.Feed(text.data(), std::min(text.size(), MAX_DETECTION_BYTES))) {
        return {};
    }
    return detector.Verdict();
}

}  // namespace Quilex::CharsetEncoding
