#pragma once
// The disc of tests/media/dvd.list and what the DVD tests ask of it: its folder, its ISO
// image, title parsers opened through the plug-in's factory, lsdvd's view of it, and the
// exception a DVD open raises.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/Pipeline/IParser.h"
#include "Proc/Parsers/ParserFF/Export.h"
#include "support/Raised.h"
#include "support/TestMedia.h"

namespace test::dvd {

using Quilex::avTime;
using Quilex::SP;

constexpr avTime ONE_SECOND = 1000000;

// The folder that holds VIDEO_TS, "" (with a test failure) when it was not made.
inline std::string DiscFolder(const std::string& name = "dvd_disc") {
    const std::string ifo = GeneratedMedia(name + "/VIDEO_TS/VIDEO_TS.IFO");
    return ifo.empty() ? std::string()
                       : ifo.substr(0, ifo.size() - std::string("/VIDEO_TS/VIDEO_TS.IFO").size());
}

inline std::string DiscImage() { return GeneratedMedia("dvd_disc.iso"); }

inline std::string TitlePath(const std::string& disc, int title) {
    return "dvd://" + disc + ":title=" + std::to_string(title);
}

// A title parser made the way a host makes one: the path travels in a byte input that
// carries nothing else, and the parser factory decides.
inline SP<Quilex::Proc::IParser> OpenTitle(const std::string& path) {
    return Quilex::Proc::CreateParserFF(
        Quilex::Core::DataInputMemory::Create(nullptr, 0, Quilex::ioPath(path)),
        Quilex::Proc::SettingsParser(), nullptr);
}

struct Refusal {
    std::string description;
    std::optional<int> code;
};

// What opening `path` raised; an empty description when it opened.
inline Refusal RefusalOf(const std::string& path) {
    try {
        OpenTitle(path);
    } catch (const Quilex::Exception& e) {
        const auto* code = boost::get_error_info<Quilex::Proc::TagTranscodingErrorCode>(e);
        return {Quilex::Core::GetDescription(e), code ? std::optional<int>(*code) : std::nullopt};
    }
    return {};
}

struct Packet {
    unsigned stream = 0;
    avTime pts = AV_NOPTS_VALUE;
    avTime dts = AV_NOPTS_VALUE;
    int32_t size = 0;
    std::vector<uint8_t> head;  // the first bytes of the payload
};

inline std::vector<Packet> ReadAll(Quilex::Proc::IParser& parser, size_t limit = SIZE_MAX) {
    std::vector<Packet> packets;
    while (packets.size() < limit) {
        const SP<Quilex::IDataPacket> packet = parser.Read();
        if (!packet) {
            break;
        }
        const SP<Quilex::IBlob> data = packet->GetData();
        const uint8_t* bytes = data ? data->GetDataConst() : nullptr;
        const size_t size = static_cast<size_t>(std::max(packet->GetDataSize(), 0));
        packets.push_back({packet->GetStreamIndex(), packet->GetPts(), packet->GetDts(),
                           packet->GetDataSize(),
                           bytes ? std::vector<uint8_t>(bytes, bytes + std::min<size_t>(size, 8))
                                 : std::vector<uint8_t>()});
    }
    return packets;
}

// One title as lsdvd lists it.
struct LsdvdTitle {
    int chapters = 0;
    avTime duration = 0;
    std::vector<std::string> audioLanguages;
};

// lsdvd's titles of a disc, empty (with a test failure) when lsdvd cannot list it.
inline std::vector<LsdvdTitle> ListWithLsdvd(const std::string& disc) {
    std::string out;
    EXPECT_EQ(RunCommand("lsdvd -a '" + disc + "' 2>/dev/null", &out), 0) << "lsdvd failed";
    std::vector<LsdvdTitle> titles;
    static const std::regex title(
        R"(^Title: (\d+), Length: (\d+):(\d+):(\d+)\.(\d+) Chapters: (\d+))");
    static const std::regex audio(R"(^\s+Audio: \d+, Language: (\w+))");
    std::istringstream lines(out);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, title)) {
            LsdvdTitle t;
            t.duration =
                ((std::stoll(m[2]) * 60 + std::stoll(m[3])) * 60 + std::stoll(m[4])) * ONE_SECOND +
                std::stoll(m[5]) * 1000;
            t.chapters = std::stoi(m[6]);
            titles.push_back(t);
        } else if (std::regex_search(line, m, audio) && !titles.empty()) {
            titles.back().audioLanguages.push_back(m[1]);
        }
    }
    EXPECT_FALSE(titles.empty()) << out;
    return titles;
}

}  // namespace test::dvd
