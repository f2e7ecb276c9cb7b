// AAC ADTS headers, AudioSpecificConfig and program config elements, on hand-made bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Host/Core/Bits.h"
#include "Host/Core/Exception.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/AACCodecParser.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using Quilex::IBlob;
using Quilex::SP;
using Bytes = std::vector<uint8_t>;

using test::RaisedDescription;

namespace {

// "101 0000 1" -> bytes, most significant bit first, zero-padded; spaces are ignored.
Bytes FromBits(const std::string& bits) {
    Bytes out;
    unsigned n = 0;
    for (char c : bits) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (n % 8 == 0) {
            out.push_back(0);
        }
        if (c == '1') {
            out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        }
        ++n;
    }
    return out;
}

Bytes ToBytes(const SP<const IBlob>& blob) {
    if (!blob) {
        return {};
    }
    return Bytes(blob->GetDataConst(), blob->GetDataConst() + blob->GetSize());
}

SP<const IBlob> MakeBlob(const Bytes& bytes) {
    return Quilex::BlobFF::Create(bytes.data(), bytes.size());
}

// A PCE body (after its element id) for 48 kHz LC with two front elements, one back
// element and one LFE, a mono mixdown, a matrix mixdown and the comment "abc". Its
// fields end 60 bits in, so the byte_alignment pads 4 bits when the body starts on a
// byte boundary (AudioSpecificConfig) but 1 bit behind an ADTS header and element id.
const std::string PCE_FIELDS =
    "0000 01 0011"       // element_instance_tag, object_type LC, sampling_frequency_index 3
    "0010 0000 0001"     // front, side, back channel elements
    "01 000 0000"        // lfe, assoc_data, valid_cc elements
    "1 0101  0  1 10 1"  // mono mixdown (element 5), no stereo mixdown, matrix mixdown
    "0 0000 1 0000"      // front: SCE 0, CPE 0
    "1 0001"             // back: CPE 1
    "0000";              // lfe: LFE 0
const std::string PCE_COMMENT = "00000011 01100001 01100010 01100011";  // 3, "abc"
const Bytes PCE_BODY = FromBits(PCE_FIELDS + "0000" + PCE_COMMENT);

}  // namespace

TEST(AACHeaders, SyncwordAndPCEDetection) {
    const uint8_t ff_f1[] = {0xFF, 0xF1};
    const uint8_t ff_ef[] = {0xFF, 0xEF};
    EXPECT_TRUE(cp::HasADTSHeader(ff_f1, 2));
    EXPECT_FALSE(cp::HasADTSHeader(ff_ef, 2));
    EXPECT_FALSE(cp::HasADTSHeader(ff_f1, 1));
    EXPECT_FALSE(cp::HasADTSHeader(nullptr, 2));
    const uint8_t pce[] = {0xA0};
    const uint8_t other[] = {0x80};
    EXPECT_TRUE(cp::HasPCE(pce, 1));
    EXPECT_FALSE(cp::HasPCE(other, 1));
    EXPECT_FALSE(cp::HasPCE(pce, 0));
}

TEST(AACHeaders, SamplingIndexTable) {
    using ASC = cp::AudioSpecificConfig;
    EXPECT_EQ(ASC::SampleRateToSamplingIndex(44100), 4);
    EXPECT_EQ(ASC::SampleRateToSamplingIndex(7350), 12);
    EXPECT_EQ(ASC::SampleRateToSamplingIndex(0), 13);
    EXPECT_EQ(RaisedDescription([] { ASC::SampleRateToSamplingIndex(44000); }),
              "Invalid sample rate value");
    EXPECT_EQ(ASC::SamplingIndexToSampleRate(0), 96000u);
    EXPECT_EQ(ASC::SamplingIndexToSampleRate(15), 0u);
    EXPECT_EQ(RaisedDescription([] { ASC::SamplingIndexToSampleRate(16); }),
              "Invalid sample rate index");
}

TEST(AACHeaders, LCStereoRoundTrip) {
    cp::AudioSpecificConfig config;
    config.objectType = 2;
    config.samplingIndex = 4;
    config.sampleRate = 44100;
    config.channelConfig = 2;
    const SP<IBlob> adts = cp::ADTSHeaderToData(cp::ASCtoADTS(config));
    EXPECT_EQ(ToBytes(adts), (Bytes{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}));
    // The converter reads the fixed header only, so the unset frame length is no error
    // there, while a parsed frame still needs a real one.
    EXPECT_EQ(ToBytes(cp::ADTSHeaderToASCExtradata(adts)), (Bytes{0x12, 0x10}));
    EXPECT_EQ(
        RaisedDescription([&] { cp::DataToADTSHeader(adts->GetDataConst(), adts->GetSize()); }),
        "Frame length is smaller than ADTS header size!");
    EXPECT_EQ(ToBytes(cp::ASCExtradataToADTSFixedHeader(MakeBlob({0x12, 0x10}))), ToBytes(adts));
    EXPECT_EQ(cp::ADTSHeaderToASCExtradata(MakeBlob({0x12, 0x10})), nullptr);
    EXPECT_EQ(cp::ADTSHeaderToASCExtradata(nullptr), nullptr);
}

TEST(AACHeaders, HeaderSize) {
    struct Case {
        const char* name;
        Bytes data;
        size_t size;
    };
    const Bytes pceAfterHeader = [] {
        // Channel configuration 0, frame length 7, then ID_PCE and the body above.
        Bytes b = FromBits(
            "1111 1111 1111 0 00 1 01 0011 0 000 0000 0000000000111 11111111111 00"
            "101" +
            PCE_FIELDS + "0" + PCE_COMMENT);
        return b;
    }();
    const std::vector<Case> cases = {
        {"not ADTS", {0x12, 0x10, 0, 0, 0, 0, 0}, 0},
        {"no CRC, header only", {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC}, 7},
        {"CRC announced, data ends", {0xFF, 0xF0, 0x50, 0x80, 0x00, 0x1F, 0xFC}, 9},
        {"no PCE after the header", {0xFF, 0xF1, 0x50, 0x00, 0x00, 0x1F, 0xFC, 0x21}, 7},
        {"PCE after the header", pceAfterHeader, pceAfterHeader.size()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp::GetADTSHeaderSize(c.data.data(), c.data.size()), c.size) << c.name;
    }
    const Bytes withPayload = [&] {
        Bytes b = pceAfterHeader;
        b.insert(b.end(), {0x21, 0x10});
        return b;
    }();
    EXPECT_EQ(cp::GetADTSHeaderSize(withPayload.data(), withPayload.size()), pceAfterHeader.size());
    // A PCE cut short is reported by the bit reader, not read past.
    EXPECT_THROW(cp::GetADTSHeaderSize(pceAfterHeader.data(), pceAfterHeader.size() - 2),
                 Quilex::Core::IOException);
}

TEST(AACHeaders, SetFrameLengthTouchesOnlyItsThirteenBits) {
    const Bytes header = {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F, 0xFC, 0xAB, 0xCD};
    const SP<const IBlob> in = MakeBlob(header);
    EXPECT_EQ(ToBytes(cp::SetADTSFrameLength(in, 8191)),
              (Bytes{0xFF, 0xF1, 0x50, 0x83, 0xFF, 0xFF, 0xFC, 0xAB, 0xCD}));
    EXPECT_EQ(ToBytes(cp::SetADTSFrameLength(in, 0x1555)),
              (Bytes{0xFF, 0xF1, 0x50, 0x82, 0xAA, 0xBF, 0xFC, 0xAB, 0xCD}));
    EXPECT_EQ(ToBytes(in), header) << "the input is never modified";
    EXPECT_EQ(RaisedDescription([&] { cp::SetADTSFrameLength(in, 8192); }),
              "Packet data is too large for ADTS format!");
    for (const Bytes& bad :
         {Bytes{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F}, Bytes{0x12, 0x10, 0, 0, 0, 0, 0}}) {
        EXPECT_EQ(RaisedDescription([&] { cp::SetADTSFrameLength(MakeBlob(bad), 100); }),
                  "Given ADTS header is not valid. Frame length cannot be set.");
    }
    EXPECT_EQ(RaisedDescription([] { cp::SetADTSFrameLength(nullptr, 100); }),
              "Given ADTS header is not valid. Frame length cannot be set.");
}

TEST(AACHeaders, ADTSParsing) {
    // profile LC, index 13 (reserved: rate 0), stereo, frame length 7.
    const Bytes reserved =
        FromBits("1111 1111 1111 0 00 1 01 1101 0 010 0000 0000000000111 11111111111 00");
    const cp::ADTSHeader h = cp::DataToADTSHeader(reserved.data(), reserved.size());
    EXPECT_EQ(h.objectType, 2);
    EXPECT_EQ(h.samplingIndex, 13);
    EXPECT_EQ(h.sampleRate, 0u);
    EXPECT_EQ(h.channelConfig, 2);
    EXPECT_EQ(h.protectionAbsent, 1);
    EXPECT_EQ(h.pce, nullptr);

    struct Case {
        const char* name;
        std::string bits;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"syncword", "1111 1111 1110 0 00 1 01 0100 0 010 0000 0000000000111 11111111111 00",
         "Invalid data - no sync word found"},
        {"escape index", "1111 1111 1111 0 00 1 01 1111 0 010 0000 0000000000111 11111111111 00",
         "Invalid frequency index"},
        {"frame length 6", "1111 1111 1111 0 00 1 01 0100 0 010 0000 0000000000110 11111111111 00",
         "Frame length is smaller than ADTS header size!"},
        {"CRC with 2 blocks",
         "1111 1111 1111 0 00 0 01 0100 0 010 0000 0000000000111 11111111111 01",
         "Multiple RDBs per frame with CRC"},
    };
    for (const Case& c : cases) {
        const Bytes b = FromBits(c.bits);
        EXPECT_EQ(RaisedDescription([&] { cp::DataToADTSHeader(b.data(), b.size()); }), c.error)
            << c.name;
    }
    EXPECT_THROW(cp::DataToADTSHeader(reserved.data(), 5), Quilex::Core::IOException);

    // Channel configuration 0 with the data ending after the header (or its CRC): no PCE,
    // which a conversion then reports as such.
    for (const char* protection : {"1", "0"}) {
        const Bytes cut = FromBits(std::string("1111 1111 1111 0 00 ") + protection +
                                   " 01 0011 0 000 0000 0000001100100 11111111111 00" +
                                   (protection[0] == '0' ? "1010 1010 0101 0101" : ""));
        EXPECT_EQ(cp::DataToADTSHeader(cut.data(), cut.size()).pce, nullptr) << protection;
        EXPECT_EQ(RaisedDescription([&] {
                      cp::ADTSHeaderToASCExtradata(Quilex::BlobFF::Create(cut.data(), cut.size()));
                  }),
                  "PCE data not found")
            << protection;
    }
}

TEST(AACHeaders, AudioSpecificConfigParsing) {
    struct Case {
        const char* name;
        Bytes data;
        uint8_t objectType;
        uint8_t samplingIndex;
        uint32_t sampleRate;
        uint8_t channelConfig;
    };
    const std::vector<Case> cases = {
        {"LC 44.1 kHz stereo", {0x12, 0x10}, 2, 4, 44100, 2},
        {"Main 22.05 kHz mono", {0x0B, 0x88}, 1, 7, 22050, 1},
        // SBR with explicit signalling: core 22.05 kHz LC, extension 44.1 kHz.
        {"HE-AAC", {0x2B, 0x92, 0x08, 0x00}, 2, 7, 22050, 2},
        // Escaped object type 31 + 1 = 32 (Layer-1), explicit 12345 Hz, mono.
        {"escape type, explicit rate",
         FromBits("11111 000000 1111 0000 0000 0011 0000 0011 1001 0001 000"), 32, 15, 12345, 1},
    };
    for (const Case& c : cases) {
        const cp::AudioSpecificConfig asc =
            cp::DataToAudioSpecificConfig(c.data.data(), c.data.size());
        EXPECT_EQ(asc.objectType, c.objectType) << c.name;
        EXPECT_EQ(asc.samplingIndex, c.samplingIndex) << c.name;
        EXPECT_EQ(asc.sampleRate, c.sampleRate) << c.name;
        EXPECT_EQ(asc.channelConfig, c.channelConfig) << c.name;
        EXPECT_EQ(asc.pce, nullptr) << c.name;
    }
    const Bytes eightChannels = {0x12, 0x40};
    EXPECT_EQ(RaisedDescription([&] { cp::DataToAudioSpecificConfig(eightChannels.data(), 2); }),
              "Invalid channel configuration");
    // Channel configuration 0 with nothing after the flag bits.
    const Bytes noPce = {0x12, 0x00};
    EXPECT_EQ(RaisedDescription([&] { cp::DataToAudioSpecificConfig(noPce.data(), 2); }),
              "Invalid PCE data");
    EXPECT_THROW(cp::DataToAudioSpecificConfig(nullptr, 0), Quilex::Core::IOException);
}

TEST(AACHeaders, PCEThroughBothForms) {
    // AudioSpecificConfig: LC, 48 kHz, channel configuration 0, flags, then the PCE on
    // the byte boundary at bit 16.
    Bytes asc = FromBits("00010 0011 0000 000");
    asc.insert(asc.end(), PCE_BODY.begin(), PCE_BODY.end());

    const cp::AudioSpecificConfig config = cp::DataToAudioSpecificConfig(asc.data(), asc.size());
    EXPECT_EQ(config.channelConfig, 0);
    EXPECT_EQ(ToBytes(config.pce), PCE_BODY);
    EXPECT_EQ(ToBytes(cp::AudioSpecificConfigToData(config)), asc);

    // In ADTS the body follows the 3-bit element id, so its alignment padding shrinks to
    // one bit: the comment count must still start on a byte boundary of the frame.
    const Bytes expectedADTS = FromBits(
        "1111 1111 1111 0 00 1 01 0011 0 000 0000 0000000000000 11111111111 00"
        "101" +
        PCE_FIELDS + "0" + PCE_COMMENT);
    const SP<const IBlob> adts = cp::ASCExtradataToADTSFixedHeader(MakeBlob(asc));
    EXPECT_EQ(ToBytes(adts), expectedADTS);
    EXPECT_EQ(cp::GetADTSHeaderSize(adts->GetDataConst(), adts->GetSize()), expectedADTS.size());
    EXPECT_EQ(ToBytes(cp::ADTSHeaderToASCExtradata(adts)), asc);

    // The header stamped with a frame length parses back to the same PCE.
    const SP<const IBlob> stamped = cp::SetADTSFrameLength(adts, 100);
    const cp::ADTSHeader header = cp::DataToADTSHeader(stamped->GetDataConst(), stamped->GetSize());
    EXPECT_EQ(ToBytes(header.pce), PCE_BODY);
    EXPECT_EQ(ToBytes(cp::ADTSHeaderToASCExtradata(stamped)), asc);

    // With a CRC the PCE comes after it.
    Bytes withCrc = FromBits(
        "1111 1111 1111 0 00 0 01 0011 0 000 0000 0000001100100 11111111111 00"
        "1010 1010 0101 0101"
        "101" +
        PCE_FIELDS + "0" + PCE_COMMENT);
    const cp::ADTSHeader crcHeader = cp::DataToADTSHeader(withCrc.data(), withCrc.size());
    EXPECT_EQ(crcHeader.protectionAbsent, 0);
    EXPECT_EQ(ToBytes(crcHeader.pce), PCE_BODY);
    EXPECT_EQ(cp::GetADTSHeaderSize(withCrc.data(), withCrc.size()), withCrc.size());
}

TEST(AACHeaders, CopyPCEAlignsFromTheReadersFirstByte) {
    // The same body read behind a 3-bit element id: the input skips 1 padding bit, the
    // copy pads 4.
    const Bytes behindId = FromBits("101" + PCE_FIELDS + "0" + PCE_COMMENT);
    Quilex::Core::DataBitInput in(behindId.data(), behindId.size());
    in.SkipBits(3);
    EXPECT_EQ(ToBytes(cp::CopyPCEData(in)), PCE_BODY);
    EXPECT_EQ(in.BitsLeft(), 0u);
}

TEST(AACHeaders, ConversionRefusals) {
    const SP<const IBlob> pce = MakeBlob(PCE_BODY);
    auto adts = [](uint8_t objectType, uint8_t samplingIndex, uint8_t channelConfig,
                   SP<const IBlob> p) {
        cp::ADTSHeader h;
        h.objectType = objectType;
        h.samplingIndex = samplingIndex;
        h.channelConfig = channelConfig;
        h.pce = std::move(p);
        return h;
    };
    auto asc = [](uint8_t objectType, uint8_t samplingIndex, uint8_t channelConfig,
                  SP<const IBlob> p) {
        cp::AudioSpecificConfig c;
        c.objectType = objectType;
        c.samplingIndex = samplingIndex;
        c.channelConfig = channelConfig;
        c.pce = std::move(p);
        return c;
    };
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"ADTStoASC no PCE", [&] { cp::ADTStoASC(adts(2, 3, 0, nullptr)); }, "PCE data not found"},
        {"ADTStoASC index 16", [&] { cp::ADTStoASC(adts(2, 16, 2, nullptr)); },
         "Illegal sample rate index for ASC"},
        {"ASCtoADTS SBR", [&] { cp::ASCtoADTS(asc(5, 3, 2, nullptr)); },
         "Given MPEG-4 AOT is not allowed in ADTS"},
        {"ASCtoADTS null type", [&] { cp::ASCtoADTS(asc(0, 3, 2, nullptr)); },
         "Given MPEG-4 AOT is not allowed in ADTS"},
        {"ASCtoADTS index 15", [&] { cp::ASCtoADTS(asc(2, 15, 2, nullptr)); },
         "Illegal sample rate index for ADTS"},
        {"ASCtoADTS no PCE", [&] { cp::ASCtoADTS(asc(2, 3, 0, nullptr)); }, "PCE data not found"},
        {"ADTS write type 0", [&] { cp::ADTSHeaderToData(adts(0, 3, 2, nullptr)); },
         "Given MPEG-4 AOT is not allowed in ADTS"},
        {"ADTS write type 32", [&] { cp::ADTSHeaderToData(adts(32, 3, 2, nullptr)); },
         "Given MPEG-4 AOT is not allowed in ADTS"},
        {"ADTS write index 16", [&] { cp::ADTSHeaderToData(adts(2, 16, 2, nullptr)); },
         "Illegal sample rate index for ADTS"},
        {"ADTS write 8 channels", [&] { cp::ADTSHeaderToData(adts(2, 3, 8, nullptr)); },
         "Invalid channel configuration"},
        {"ADTS write no PCE", [&] { cp::ADTSHeaderToData(adts(2, 3, 0, nullptr)); },
         "PCE data not found"},
        {"ASC write type 32", [&] { cp::AudioSpecificConfigToData(asc(32, 3, 2, nullptr)); },
         "Invalid audio object type"},
        {"ASC write index 16", [&] { cp::AudioSpecificConfigToData(asc(2, 16, 2, nullptr)); },
         "Invalid sample rate index"},
        {"ASC write 16 channels", [&] { cp::AudioSpecificConfigToData(asc(2, 3, 16, nullptr)); },
         "Invalid channel configuration"},
        {"ASC write no PCE", [&] { cp::AudioSpecificConfigToData(asc(2, 3, 0, nullptr)); },
         "PCE data not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedDescription(c.call), c.error) << c.name;
    }
    // The largest values that fit are written.
    cp::AudioSpecificConfig wide = asc(31, 15, 15, nullptr);
    wide.sampleRate = 0xFFFFFF;
    EXPECT_EQ(ToBytes(cp::AudioSpecificConfigToData(wide)),
              FromBits("11111 1111" + std::string(24, '1') + "1111 000"));
    wide.sampleRate = 0x1000000;
    EXPECT_EQ(RaisedDescription([&] { cp::AudioSpecificConfigToData(wide); }),
              "Invalid sample rate value");
    // LTP (object type 4) is the last profile ADTS can carry.
    EXPECT_EQ(ToBytes(cp::ADTSHeaderToData(cp::ASCtoADTS(asc(4, 7, 1, nullptr)))),
              (Bytes{0xFF, 0xF1, 0xDC, 0x40, 0x00, 0x1F, 0xFC}));
}
