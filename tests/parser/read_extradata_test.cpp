// What only the first packets of a stream carry is not lost to the host: extradata
// reaches the stream description after the container's own, and a palette is repeated
// on every later packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Host/Core/Blob.h"
#include "parser/ParserSupport.h"

using namespace test;
using test::GeneratedMedia;

namespace {

std::string Extradata(Quilex::Proc::IParser& parser, unsigned stream) {
    const auto codec = parser.GetStreamExtInfo(stream);
    const SP<const Quilex::IBlob> blob = codec ? codec->GetExtradata() : nullptr;
    if (!blob || !blob->GetDataConst()) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(blob->GetDataConst()), blob->GetSize());
}

}  // namespace

TEST(FirstPacketExtradata, AdtsHeaderOfTheFirstAacFrame) {
    auto parser = OpenParser(GeneratedMedia("read_aac.ts"));
    const std::string extradata = Extradata(*parser, 0);
    ASSERT_GE(extradata.size(), 7u);
    // A 7-byte ADTS header without CRC: syncword 0xFFF, MPEG-4, layer 0, no CRC.
    const std::string header = extradata.substr(extradata.size() - 7);
    EXPECT_EQ(static_cast<unsigned char>(header[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(header[1]), 0xF1);
}

TEST(FirstPacketExtradata, MpegVideoUserDataUpToTheNextStartCode) {
    auto parser = OpenParser(GeneratedMedia("read_userdata.m1v"));
    const std::string userData = std::string("\0\0\1\xB2", 4) + "quilex";
    const std::string extradata = Extradata(*parser, 0);
    ASSERT_GE(extradata.size(), userData.size());
    EXPECT_EQ(extradata.substr(extradata.size() - userData.size()), userData);
}

TEST(PaletteCarryOver, EveryPacketCarriesThePaletteInForce) {
    // libavformat attaches a palette only to the first packet it delivers (read while the
    // streams are probed) and to the first blue frame (the sixth), where it changes.
    auto parser = OpenParser(GeneratedMedia("read_pal8.avi"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "after opening" : "after a seek back to the start");
        if (round == 1) {
            parser->Seek(0, 0);
        }
        std::vector<std::string> palettes;
        while (SP<Quilex::IDataPacket> packet = parser->Read()) {
            size_t size = 0;
            const uint8_t* palette =
                av_packet_get_side_data(packet->GetAVPacket(), AV_PKT_DATA_PALETTE, &size);
            palettes.emplace_back(
                palette ? std::string(reinterpret_cast<const char*>(palette), size) : "");
        }
        ASSERT_EQ(palettes.size(), 10u);
        ASSERT_EQ(palettes[0].size(), static_cast<size_t>(AVPALETTE_SIZE));
        ASSERT_EQ(palettes[5].size(), static_cast<size_t>(AVPALETTE_SIZE));
        EXPECT_NE(palettes[0], palettes[5]);
        for (size_t i = 1; i < palettes.size(); ++i) {
            EXPECT_EQ(palettes[i], palettes[i < 5 ? 0 : 5]) << "packet " << i;
        }
    }
}
