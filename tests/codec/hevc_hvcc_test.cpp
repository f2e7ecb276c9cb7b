// hvcC records: recognition and repair of the damaged form, unit listing, conversion to
// and from Annex B, and parameter-set insertion into Annex B key frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using Quilex::IBlob;
using Quilex::IDataPacket;
using Quilex::SP;
using Bytes = std::vector<uint8_t>;

using test::RaisedDescription;

namespace {

SP<const IBlob> Blob(const Bytes& bytes) {
    return Quilex::BlobFF::Create(bytes.data(), bytes.size());
}
// A null blob turns into an empty vector, so a conversion that returned nothing shows up as a
// failed byte comparison instead of a null dereference.
Bytes ToBytes(const SP<const IBlob>& blob) {
    return blob ? Bytes(blob->GetDataConst(), blob->GetDataConst() + blob->GetSize()) : Bytes{};
}
// Parts are joined with nothing in between, so callers pass START_CODE themselves. A braced byte
// list works as a part too, which is how a cut one-byte unit gets in between whole ones.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Parameter sets libx265 wrote for a 96x64 Main stream (ffmpeg -f lavfi -i
// testsrc2=size=96x64 -c:v libx265 -preset ultrafast -f hevc): one layer, temporal id
// nesting on, 4:2:0 8 bit.
const Bytes VPS_UNIT = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                        0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0x95, 0x94, 0x09};
// The first byte gives type 33: (0x42 >> 1) & 0x3F. Each 03 after two zeros is emulation
// prevention; without those the profile data reads 01, 60 00 00 00, 90 00 00 00 00 00, 1E, the
// values AnnexBToHvcC expects in the written header.
const Bytes SPS_UNIT = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                        0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1E, 0xA0, 0x30,
                        0x81, 0x05, 0x96, 0x56, 0x54, 0xA4, 0xC2, 0xF0, 0x16, 0x80,
                        0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x0C, 0x84};
const Bytes PPS_UNIT = {0x44, 0x01, 0xC0, 0x73, 0xC1, 0x89};
const Bytes SEI_PREFIX = {0x4E, 0x01, 0x05, 0x01, 0x80};
const Bytes SEI_SUFFIX = {0x50, 0x01, 0x05, 0x01, 0x80};
const Bytes START_CODE = {0x00, 0x00, 0x00, 0x01};

// A minimal hvcC: header, then one array per (type, units).
Bytes MakeHvcc(const std::vector<std::pair<uint8_t, std::vector<Bytes>>>& arrays,
               uint8_t byte21 = 0x0F) {
    // The fixed part is 23 bytes long: profile, compatibility flags, constraint flags and level
    // fill bytes 1 to 12, and the array count is byte 22. The tests patch and cut records by these
    // positions, so the layout must not shift.
    Bytes out = {0x01,
                 0x01,
                 0x60,
                 0,
                 0,
                 0,
                 0x90,
                 0,
                 0,
                 0,
                 0,
                 0,
                 93,
                 0xF0,
                 0x00,
                 0xFC,
                 0xFD,
                 0xF8,
                 0xF8,
                 0,
                 0,
                 byte21,
                 static_cast<uint8_t>(arrays.size())};
    for (const auto& [type, units] : arrays) {
        out.push_back(type);
        // The unit count and each unit length are 16-bit big-endian. Nothing here checks that they
        // fit, so keep test units small; an empty unit adds just the length 00 00.
        out.push_back(static_cast<uint8_t>(units.size() >> 8));
        out.push_back(static_cast<uint8_t>(units.size()));
        for (const Bytes& unit : units) {
            out.push_back(static_cast<uint8_t>(unit.size() >> 8));
            out.push_back(static_cast<uint8_t>(unit.size()));
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    return out;
}

// The parser fills a list of pointer and length pairs, and each is copied into its own vector so
// the result can be compared by value. Exceptions pass through, which UnitListing depends on for
// its malformed records.
std::vector<Bytes> HvccUnits(const Bytes& hvcc) {
    cp::NaluList nalus;
    cp::FindHvccHeaderNalus(hvcc.data(), hvcc.size(), nalus);
    std::vector<Bytes> out;
    for (const auto& [p, n] : nalus) {
        out.emplace_back(p, p + n);
    }
    return out;
}

SP<IDataPacket> MakePacket(const Bytes& payload, bool key) {
    AVPacket* packet = av_packet_alloc();
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns a packet.
    EXPECT_EQ(av_new_packet(packet, static_cast<int>(payload.size())), 0);
    std::copy(payload.begin(), payload.end(), packet->data);
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    // The AVPacket's own pts differs on purpose from the 700 given to the wrapper, so a test can
    // tell which of the two timestamps was carried over.
    packet->pts = 7;
    return Quilex::DataPacketFF::Create(packet, Quilex::MEDIA_TYPE_VIDEO, 700, 600, 400);
}

}  // namespace

// A leading 01 is enough to be hvcC. With a leading zero, the data counts as a damaged record if
// it is no start code and its first non-zero byte is 01, or if it has no non-zero byte. A damaged
// record therefore answers true to both functions.
TEST(HEVCHvcC, Recognition) {
    struct Case {
        const char* name;
        Bytes data;
        bool hvcc;
        bool damaged;
    };
    const std::vector<Case> cases = {
        {"version 1", {0x01, 0x01, 0x60, 0x00}, true, false},
        {"4-byte start code", {0x00, 0x00, 0x00, 0x01, 0x40, 0x01}, false, false},
        {"3-byte start code", {0x00, 0x00, 0x01, 0x40, 0x01}, false, false},
        {"damaged: first non-zero byte 01", {0x00, 0x01, 0x60, 0x00}, true, true},
        {"damaged: all zeros", {0x00, 0x00, 0x00, 0x00}, true, true},
        {"first non-zero byte 02", {0x00, 0x02, 0x01, 0x00}, false, false},
        {"version 2", {0x02, 0x00, 0x00, 0x00}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp::IsHvcCHeader(c.data.data(), c.data.size()), c.hvcc) << c.name;
        EXPECT_EQ(cp::FindBrokenHVCCHeader(c.data.data(), c.data.size()), c.damaged) << c.name;
    }
    const Bytes two = {0x00, 0x01};
    // Two bytes starting with 00 are too few to tell a damaged record from a start code, so the
    // call raises instead of guessing.
    EXPECT_EQ(RaisedDescription([&] { cp::IsHvcCHeader(two.data(), two.size()); }),
              "Not enougth data to determine h264 format type");
    EXPECT_TRUE(cp::IsHvcCHeader(two.data() + 1, 1)) << "a lone 01 is a version byte";
    // Zero bytes give a different message from the two-byte case, which shows that emptiness is
    // refused by a separate, earlier check.
    EXPECT_EQ(RaisedDescription([&] { cp::IsHvcCHeader(two.data(), 0); }),
              "Not enougth data to determine HEVC header type");
}

TEST(HEVCHvcC, RepairInPlace) {
    Bytes damaged = {0x00, 0x01, 0x60, 0x00};
    EXPECT_TRUE(cp::RecoverHVCCHeader(damaged.data(), damaged.size()));
    // Byte 0 goes from 00 to 01 and byte 1 from 01 to 60, while bytes 2 and 3 stay. The repair
    // overwrites and never moves data, so the size and later offsets hold.
    EXPECT_EQ(damaged, (Bytes{0x01, 0x60, 0x60, 0x00}));
    Bytes sound = {0x01, 0x02, 0x03, 0x04};
    // True means that the header is usable, not that something was changed: a record already
    // starting with 01 comes back untouched.
    EXPECT_TRUE(cp::RecoverHVCCHeader(sound.data(), sound.size()));
    EXPECT_EQ(sound, (Bytes{0x01, 0x02, 0x03, 0x04}));
    // A null pointer gives false, but fewer than four bytes raise. The size is checked even when
    // the version byte is right, unlike in IsHvcCHeader, which accepts a lone 01.
    EXPECT_FALSE(cp::RecoverHVCCHeader(nullptr, 4));
    EXPECT_EQ(RaisedDescription([&] { cp::RecoverHVCCHeader(sound.data(), 3); }),
              "Not enougth data to determine h264 format type");

    // Conversion repairs a copy: a record whose version byte slipped to byte 1.
    const Bytes record = MakeHvcc({{0x20, {VPS_UNIT}}, {0x21, {SPS_UNIT}}});
    Bytes shifted = record;
    // Two header bytes are overwritten rather than a byte inserted, so the array count at byte 22
    // and both arrays stay where the parser looks for them.
    shifted[0] = 0x00;
    shifted[1] = 0x01;
    const SP<const IBlob> input = Blob(shifted);
    const SP<const IBlob> annexB = cp::HEVC_Extradata_hvcCtoAnnexB(input);
    EXPECT_EQ(ToBytes(annexB), Concat({START_CODE, VPS_UNIT, START_CODE, SPS_UNIT}));
    EXPECT_EQ(ToBytes(input), shifted) << "the input is never modified";
}

TEST(HEVCHvcC, LengthSize) {
    // The length size is the low two bits of byte 21 plus one: 0xFF gives 3 + 1 = 4 and 0xFD gives
    // 1 + 1 = 2. The upper six bits do not matter.
    EXPECT_EQ(cp::GetHvccNALULengthSize(MakeHvcc({}, 0xFF).data(), 23), 4u);
    EXPECT_EQ(cp::GetHvccNALULengthSize(MakeHvcc({}, 0xFD).data(), 23), 2u);
    const Bytes annexB = Concat({START_CODE, VPS_UNIT});
    // Annex B units have start codes and no length field, so the answer is 0 and not an error.
    EXPECT_EQ(cp::GetHvccNALULengthSize(annexB.data(), annexB.size()), 0u);
    // Byte 21 is still present in 22 bytes, yet the call raises: it wants the whole 23-byte
    // header.
    EXPECT_EQ(RaisedDescription([] { cp::GetHvccNALULengthSize(MakeHvcc({}).data(), 22); }),
              "Not enougth data to determine HEVC NALU length size");
}

TEST(HEVCHvcC, UnitListing) {
    EXPECT_TRUE(HvccUnits(MakeHvcc({})).empty());
    const Bytes record = MakeHvcc({{0x20, {VPS_UNIT}}, {0x22, {PPS_UNIT, {}, PPS_UNIT}}});
    // Units come out in record order across arrays, and the zero-length one keeps its place as an
    // empty entry instead of being skipped.
    EXPECT_EQ(HvccUnits(record), (std::vector<Bytes>{VPS_UNIT, PPS_UNIT, {}, PPS_UNIT}));

    struct Case {
        const char* name;
        Bytes data;
        const char* error;
    };
    // The whole record is 23 + 3 + 2 + 24 = 52 bytes. Dropping one leaves 23 unit bytes where the
    // length field promises 24.
    Bytes unitPastEnd = MakeHvcc({{0x20, {VPS_UNIT}}});
    unitPastEnd.pop_back();
    Bytes lengthPastEnd = MakeHvcc({{0x20, {VPS_UNIT}}});
    // Header, array header and the first of two length bytes remain, so the length itself cannot
    // be read.
    lengthPastEnd.resize(23 + 3 + 1);
    Bytes missingArray = MakeHvcc({{0x20, {VPS_UNIT}}});
    missingArray[22] = 2;
    Bytes shortArrayHeader = missingArray;
    // The second array gets its type and half of its count, two of the three bytes an array header
    // needs.
    shortArrayHeader.insert(shortArrayHeader.end(), {0x21, 0x00});
    Bytes version0 = MakeHvcc({});
    // This leaves 00 01 60, the damaged form that hvcCtoAnnexB mends. The unit listing does no
    // repair of its own, so it must reject the version.
    version0[0] = 0;
    Bytes tooSmall = MakeHvcc({});
    tooSmall.pop_back();
    const std::vector<Case> cases = {
        {"unit runs one byte past the end", unitPastEnd, "hvcC header has wrong structure"},
        {"length field cut", lengthPastEnd, "hvcC header has wrong structure"},
        {"promised array absent", missingArray, "hvcC header has wring structure"},
        {"array header cut", shortArrayHeader, "hvcC header has wring structure"},
        {"22 bytes", tooSmall, "hvcC header is too small"},
        {"version 0", version0, "Unknown hvcC version"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedDescription([&] { HvccUnits(c.data); }), c.error) << c.name;
    }
}

TEST(HEVCHvcC, AnnexBToHvcC) {
    // Stream order is kept within a type; arrays come VPS, SPS, PPS, prefix, suffix SEI.
    // An AUD and a one-byte unit are dropped.
    const Bytes annexB = Concat({START_CODE,
                                 {0x46, 0x01, 0x50},
                                 START_CODE,
                                 SEI_PREFIX,
                                 START_CODE,
                                 VPS_UNIT,
                                 START_CODE,
                                 PPS_UNIT,
                                 {0x00, 0x00, 0x01, 0x40},
                                 START_CODE,
                                 SPS_UNIT,
                                 START_CODE,
                                 SEI_SUFFIX});
    const SP<const IBlob> input = Blob(annexB);
    const Bytes hvcc = ToBytes(cp::HEVC_Extradata_AnnexBtoHvcC(input));
    EXPECT_EQ(ToBytes(input), annexB);
    // Bytes 1 to 12 match the profile data in the SPS with its emulation bytes removed, down to
    // level 0x1E. Byte 21 announces 4-byte lengths and byte 22 counts five arrays, one per type
    // kept.
    const Bytes header = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x1E, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 0x05};
    ASSERT_GE(hvcc.size(), header.size());
    EXPECT_EQ(Bytes(hvcc.begin(), hvcc.begin() + 23), header);
    std::vector<uint8_t> arrayHeaders;
    size_t position = 23;
    for (int a = 0; a < 5; ++a) {
        arrayHeaders.push_back(hvcc[position]);
        // Each array is taken to hold one unit, so its data starts 5 bytes in: type, 2-byte count,
        // 2-byte length. The 24-byte VPS moves the position from 23 to 52.
        const size_t length = (hvcc[position + 3] << 8) | hvcc[position + 4];
        position += 5 + length;
    }
    // Ending exactly at the size, 128 bytes here, shows that no array held a second unit and
    // nothing trails the last one.
    EXPECT_EQ(position, hvcc.size());
    // The type bytes are 32, 33, 34, 39 and 40 with the top completeness bit clear. The prefix
    // SEI, first of these in the stream, is now fourth.
    EXPECT_EQ(arrayHeaders, (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x27, 0x28}));
    EXPECT_EQ(HvccUnits(hvcc),
              (std::vector<Bytes>{VPS_UNIT, SPS_UNIT, PPS_UNIT, SEI_PREFIX, SEI_SUFFIX}));

    // Back to Annex B and to hvcC again: nothing lost, nothing moved.
    const SP<const IBlob> again = cp::HEVC_Extradata_hvcCtoAnnexB(Blob(hvcc));
    EXPECT_EQ(ToBytes(again), Concat({START_CODE, VPS_UNIT, START_CODE, SPS_UNIT, START_CODE,
                                      PPS_UNIT, START_CODE, SEI_PREFIX, START_CODE, SEI_SUFFIX}));
    EXPECT_EQ(ToBytes(cp::HEVC_Extradata_AnnexBtoHvcC(again)), hvcc);
    const Bytes onlyThree = ToBytes(cp::HEVC_Extradata_AnnexBtoHvcC(
        Blob(Concat({START_CODE, VPS_UNIT, START_CODE, SPS_UNIT, START_CODE, PPS_UNIT}))));
    // The header does not depend on which optional units exist. A type without units gets no empty
    // array, so the count drops to 3.
    EXPECT_EQ(onlyThree[21], 0x0F);
    EXPECT_EQ(onlyThree[22], 3);

    // Data that is not hvcC passes through hvcCtoAnnexB as the same blob.
    EXPECT_EQ(cp::HEVC_Extradata_hvcCtoAnnexB(input).get(), input.get());
    // The leading 01 marks these two bytes as hvcC, so they are not passed through; the listing
    // then finds less than a full header.
    EXPECT_EQ(RaisedDescription([] {
                  cp::HEVC_Extradata_hvcCtoAnnexB(Blob({0x01, 0x01}));
              }),
              "hvcC header is too small");
    EXPECT_EQ(RaisedDescription([] { cp::HEVC_Extradata_hvcCtoAnnexB(nullptr); }),
              "Not enougth data to determine HEVC header type");
    // Unlike the other direction, input already in the target format is refused rather than handed
    // back.
    EXPECT_EQ(RaisedDescription([&] { cp::HEVC_Extradata_AnnexBtoHvcC(Blob(hvcc)); }),
              "Finding HEVC NALUs in hvcC is not implemented yet");
    // A VPS is mandatory: type 32 is missing, and the writer raises instead of producing a record
    // without it.
    EXPECT_EQ(RaisedDescription([] {
                  cp::HEVC_Extradata_AnnexBtoHvcC(
                      Blob(Concat({START_CODE, SPS_UNIT, START_CODE, PPS_UNIT})));
              }),
              "Can't find nalu of type 32");
}

TEST(HEVCHvcC, WriterRefusesWhatItsFieldsCannotHold) {
    const Bytes base = Concat({START_CODE, VPS_UNIT, START_CODE, SPS_UNIT});
    // A unit of 65535 bytes fits, one more byte does not.
    for (const size_t size : {size_t{65535}, size_t{65536}}) {
        // The filler has no zero bytes, so no start code can appear inside the unit. 65535 is the
        // largest value of the 16-bit length; 65536 would wrap to 0. The base lacks a PPS, so the
        // accepted size also shows that a PPS is optional.
        Bytes sei(size, 0xAA);
        sei[0] = 0x4E;
        sei[1] = 0x01;
        const Bytes annexB = Concat({base, START_CODE, sei});
        const std::string error =
            RaisedDescription([&] { cp::HEVC_Extradata_AnnexBtoHvcC(Blob(annexB)); });
        EXPECT_EQ(error,
                  size == 65535 ? "(no Quilex::Exception)" : "HEVC NAL unit too large for hvcC")
            << size;
    }
    // 65536 units of one type do not fit numNalus.
    Bytes many = base;
    for (int i = 0; i < 65536; ++i) {
        // Each unit is a bare two-byte PPS header, the shortest that still has a type; a single
        // byte would be dropped and never counted.
        many.insert(many.end(), {0x00, 0x00, 0x01, 0x44, 0x01});
    }
    EXPECT_EQ(RaisedDescription([&] { cp::HEVC_Extradata_AnnexBtoHvcC(Blob(many)); }),
              "Too many HEVC NAL units of one type for hvcC");
}

TEST(HEVCHvcC, InsertExtradataIntoKeyFrames) {
    const Bytes parameterSets =
        Concat({START_CODE, VPS_UNIT, START_CODE, SPS_UNIT, START_CODE, PPS_UNIT});
    const SP<const IBlob> annexB = Blob(parameterSets);
    const SP<const IBlob> hvcc = Blob(MakeHvcc({{0x20, {VPS_UNIT}}}));
    // The header byte 0x26 is type 19, an IDR slice. Its three-byte start code must survive as it
    // is, since the packet's bytes are appended unchanged.
    const Bytes slice = {0x00, 0x00, 0x01, 0x26, 0x01, 0xAF, 0x20};

    const SP<IDataPacket> key = MakePacket(slice, true);
    const SP<IDataPacket> withHeaders = cp::InsertHEVCExtradata(key, annexB);
    // A new packet is expected because the caller's one must keep its bytes, as the last check on
    // key confirms.
    ASSERT_NE(withHeaders.get(), key.get());
    EXPECT_EQ(ToBytes(withHeaders->GetData()), Concat({parameterSets, slice}));
    EXPECT_EQ(withHeaders->GetPts(), 700);
    EXPECT_EQ(withHeaders->GetDts(), 600);
    EXPECT_EQ(withHeaders->GetDuration(), 400);
    EXPECT_EQ(withHeaders->GetAVPacket()->pts, 7);
    EXPECT_TRUE(withHeaders->IsKeyFrame());
    EXPECT_EQ(withHeaders->GetMediaType(), Quilex::MEDIA_TYPE_VIDEO);
    EXPECT_EQ(ToBytes(key->GetData()), slice);

    // A one-byte unit has no type, so it is no VPS.
    const SP<IDataPacket> oneByte = MakePacket(Concat({{0x00, 0x00, 0x01, 0x40}, slice}), true);
    EXPECT_NE(cp::InsertHEVCExtradata(oneByte, annexB).get(), oneByte.get());

    struct Case {
        const char* name;
        SP<IDataPacket> packet;
        SP<const IBlob> extradata;
    };
    // Getting the same pointer back means nothing was inserted. One parameter set of its own, even
    // just a PPS, is enough to leave a key frame alone. For a non-key frame the hvcC extradata
    // goes unnoticed, while on a key frame it raises below.
    const std::vector<Case> unchanged = {
        {"non-key frame", MakePacket(slice, false), annexB},
        {"hvcC on a non-key frame", MakePacket(slice, false), hvcc},
        {"key frame with its own VPS", MakePacket(Concat({START_CODE, VPS_UNIT, slice}), true),
         annexB},
        {"key frame with its own PPS", MakePacket(Concat({START_CODE, PPS_UNIT, slice}), true),
         annexB},
        {"no extradata", key, nullptr},
    };
    for (const Case& c : unchanged) {
        EXPECT_EQ(cp::InsertHEVCExtradata(c.packet, c.extradata).get(), c.packet.get()) << c.name;
    }
    EXPECT_EQ(cp::InsertHEVCExtradata(nullptr, annexB), nullptr);
    // Length-prefixed hvcC data in front of start-code units would be unreadable, so the mix is
    // refused once insertion is really needed.
    EXPECT_EQ(RaisedDescription([&] { cp::InsertHEVCExtradata(key, hvcc); }),
              "Trying to insert hvcC extradata into annexB packet");
}
