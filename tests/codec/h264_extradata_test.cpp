// H.264 extradata conversion between avcC and Annex B, parameter sets in key frames,
// slice classification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Core/Exception.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "codec/CodecSupport.h"

namespace cp = Quilex::Proc::CodecParsers;
using h264test::AnnexB;
using h264test::Blob;
using h264test::Bytes;
using h264test::PayloadBlob;
using h264test::PayloadOf;

namespace {

// Header byte 0x67 has type 7 in its low five bits. The three bytes behind it are profile,
// compatibility flags and level, which the avcC header copies. The unit ends right there, which is
// the shortest SPS the avcC writer accepts.
const Bytes SPS_UNIT{0x67, 0x64, 0x00, 0x1F};
const Bytes PPS_UNIT{0x68, 0xEE};
// Read in order: version 1, the three bytes copied from the SPS, 0xFF (low two bits 3, so 4-byte
// NAL lengths), 0xE1 (low five bits 1, so one SPS), length 00 04 and the SPS, then a count of one
// PPS, length 00 02 and the PPS.
const Bytes AVCC_RECORD{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                        0x64, 0x00, 0x1F, 0x01, 0x00, 0x02, 0x68, 0xEE};

// A slice NAL unit: header, first_mb_in_slice 0, then slice_type.
Bytes Slice(uint8_t header, unsigned sliceType) {
    // Both fields are Exp-Golomb codes, so slice_type does not start on a byte boundary. For
    // slice_type 7 the bits are 1 for the zero, then 0001000.
    h264test::BitWriter w;
    w.Ue(0);
    w.Ue(sliceType);
    // These bits are filler standing in for the rest of the slice header, so that the data does
    // not stop right at slice_type.
    w.U(0x5A, 8);
    return h264test::Concat({{header}, w.Finish()});
}

}  // namespace

TEST(H264Extradata, AvcCAndAnnexBConvertBothWays) {
    const auto annexB = cp::H264_Extradata_Mp4toAnnexB(Blob(AVCC_RECORD));
    EXPECT_EQ(PayloadBlob(annexB), AnnexB({SPS_UNIT, PPS_UNIT}));
    // Profile 100 (High) takes the profile extension of ISO/IEC 14496-15, but a 4-byte SPS
    // holds too little to read chroma format and bit depths from: it is left out.
    EXPECT_EQ(PayloadBlob(cp::H264_Extradata_AnnexBtoMp4(annexB)), AVCC_RECORD);

    // Inputs already in the asked-for form come back as the very same blob.
    const auto asIs = Blob(AnnexB({SPS_UNIT, PPS_UNIT}));
    EXPECT_EQ(cp::H264_Extradata_Mp4toAnnexB(asIs), asIs);
    const auto avcc = Blob(AVCC_RECORD);
    EXPECT_EQ(cp::H264_Extradata_AnnexBtoMp4(avcc), avcc);

    // Empty entries of a record still get their start code.
    const Bytes withEmpty{1, 0x42, 0, 0x1E, 0xFF, 0xE2, 0, 0, 0, 2, 0x67, 0x42, 1, 0, 1, 0x68};
    // 0xE2 announces two SPS entries, with lengths 0 and 2. The first one adds a bare start code,
    // so the result opens with two start codes in a row.
    EXPECT_EQ(PayloadBlob(cp::H264_Extradata_Mp4toAnnexB(Blob(withEmpty))),
              h264test::Concat({{0, 0, 0, 1}, AnnexB({{0x67, 0x42}, {0x68}})}));
}

TEST(H264Extradata, AnnexBToAvcCKeepsOnlyParameterSets) {
    const Bytes sps2{0x67, 0x42, 0xC0, 0x1E, 0x99};
    const Bytes sei{0x06, 0x05, 0x01, 0x80};
    const Bytes aud{0x09, 0xF0};
    // The access unit delimiter and the SEI are dropped, and the remaining units are regrouped by
    // kind, keeping their order within the kind.
    const Bytes record = PayloadBlob(
        cp::H264_Extradata_AnnexBtoMp4(Blob(AnnexB({aud, SPS_UNIT, sei, sps2, PPS_UNIT}))));
    // 0xE2 counts two SPS. Profile, compatibility and level are 64 00 1F from the first SPS, not
    // 42 C0 1E from the second.
    EXPECT_EQ(record,
              (Bytes{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE2, 0x00, 0x04, 0x67, 0x64, 0x00, 0x1F,
                     0x00, 0x05, 0x67, 0x42, 0xC0, 0x1E, 0x99, 0x01, 0x00, 0x02, 0x68, 0xEE}));

    struct Bad {
        const char* name;
        Bytes data;
        const char* error;
    };
    // The writer needs both kinds of set, and bytes 1 to 3 of the first SPS for its header, hence
    // the minimum of 4 bytes. Empty input fails earlier, when the form of the data is detected,
    // and so has a different message.
    const Bad bad[] = {
        {"SPS of 3 bytes", AnnexB({{0x67, 0x64, 0x00}, PPS_UNIT}),
         "At least 4 bytes requires from first sps to form the avcc header"},
        {"SPS without PPS", AnnexB({SPS_UNIT}), "No sps or pps found!"},
        {"PPS without SPS", AnnexB({PPS_UNIT}), "No sps or pps found!"},
        {"empty", {}, "Not enougth data to determine h264 header type"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(test::RaisedDescription([&] { cp::H264_Extradata_AnnexBtoMp4(Blob(b.data)); }),
                  b.error)
            << b.name;
    }
    EXPECT_EQ(test::RaisedDescription([&] { cp::H264_Extradata_Mp4toAnnexB(Blob({})); }),
              "Not enougth data to determine h264 header type");
    // A null blob is reported with the same error as an empty one.
    EXPECT_EQ(test::RaisedDescription([&] { cp::H264_Extradata_Mp4toAnnexB(nullptr); }),
              "Not enougth data to determine h264 header type");
}

// The limits follow from the field widths in avcC: 5 bits for the SPS count (31), 8 bits for the
// PPS count (255) and 16 bits for the length of a set (65535). Each limit is tried at its largest
// value and one above it.
TEST(H264Extradata, AvcCWriterRefusesWhatItsFieldsCannotHold) {
    // The same SPS is repeated, so the accepted case of 31 also shows that the conversion keeps
    // duplicates instead of merging them.
    auto withSps = [](size_t count) {
        std::vector<Bytes> units(count, SPS_UNIT);
        units.push_back(PPS_UNIT);
        Bytes out;
        for (const auto& u : units) {
            out = h264test::Concat({out, AnnexB({u})});
        }
        return out;
    };
    // One SPS stays in front because a header without any SPS is refused for that reason before
    // the PPS count could matter.
    auto withPps = [](size_t count) {
        Bytes out = AnnexB({SPS_UNIT});
        for (size_t i = 0; i < count; ++i) {
            out = h264test::Concat({out, AnnexB({PPS_UNIT})});
        }
        return out;
    };
    Bytes bigSps = SPS_UNIT;
    // The first four bytes stay and the rest is filled with 0x55. A filler without zeros cannot
    // form a start code, so the data remains a single unit of exactly this size.
    bigSps.resize(0xFFFF, 0x55);
    Bytes tooBigSps = SPS_UNIT;
    tooBigSps.resize(0x10000, 0x55);
    struct Case {
        const char* name;
        Bytes data;
        const char* error;  // null when accepted
    };
    const Case cases[] = {
        {"31 SPS", withSps(31), nullptr},
        {"32 SPS", withSps(32), "Too many SPS for the avcC header"},
        {"255 PPS", withPps(255), nullptr},
        {"256 PPS", withPps(256), "Too many PPS for the avcC header"},
        {"SPS of 65535 bytes", AnnexB({bigSps, PPS_UNIT}), nullptr},
        {"SPS of 65536 bytes", AnnexB({tooBigSps, PPS_UNIT}),
         "Parameter set too large for the avcC header"},
    };
    for (const auto& c : cases) {
        // When the conversion throws, the lambda ends before the read-back check, so that check
        // runs for accepted input alone. With nothing thrown the helper returns a fixed text,
        // which is what a null error is compared to below.
        const std::string error = test::RaisedDescription([&] {
            const auto record = cp::H264_Extradata_AnnexBtoMp4(Blob(c.data));
            // What is accepted reads back to the same units.
            EXPECT_EQ(PayloadBlob(cp::H264_Extradata_Mp4toAnnexB(record)), c.data) << c.name;
        });
        EXPECT_EQ(error, c.error ? c.error : "(no Quilex::Exception)") << c.name;
    }
}

TEST(H264Extradata, AddParameterSetsToHeader) {
    const Bytes spsB{0x67, 0x4D, 0x40, 0x1E, 0x11};
    const Bytes ppsB{0x68, 0xCE, 0x3C};
    // With an avcC header the new sets are sorted in behind the existing ones of their kind, and
    // the counts go up. The extra data holds spsB twice but it is added once, giving two SPS
    // (0xE2) and two PPS. The profile bytes remain those of the old header.
    const Bytes merged =
        PayloadBlob(cp::H264_AddPSsToHeader(Blob(AVCC_RECORD), Blob(AnnexB({spsB, ppsB, spsB}))));
    EXPECT_EQ(merged, (Bytes{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE2, 0x00, 0x04, 0x67, 0x64,
                             0x00, 0x1F, 0x00, 0x05, 0x67, 0x4D, 0x40, 0x1E, 0x11, 0x02,
                             0x00, 0x02, 0x68, 0xEE, 0x00, 0x03, 0x68, 0xCE, 0x3C}));
    cp::NaluList units;
    // Parsing the merged record again shows that its counts and lengths agree: two SPS and two PPS
    // make four units.
    cp::FindAvccHeaderNalus(merged.data(), merged.size(), units);
    EXPECT_EQ(units.size(), 4u);

    // An Annex B header keeps all of itself and gets all of `extra` behind it.
    const Bytes header = AnnexB({SPS_UNIT, PPS_UNIT});
    // The extra sets are given as avcC here, so they are converted to start codes before being
    // appended. Sets the header already holds are appended again.
    EXPECT_EQ(PayloadBlob(cp::H264_AddPSsToHeader(Blob(header), Blob(AVCC_RECORD))),
              h264test::Concat({header, AnnexB({SPS_UNIT, PPS_UNIT})}));
    // This data has an SEI and no PPS. An Annex B header takes it unfiltered, whereas the avcC
    // header below insists on finding both an SPS and a PPS.
    const Bytes extra = AnnexB({spsB, {0x06, 0x01}});
    EXPECT_EQ(PayloadBlob(cp::H264_AddPSsToHeader(Blob(header), Blob(extra))),
              h264test::Concat({header, extra}));

    EXPECT_EQ(test::RaisedDescription(
                  [&] { cp::H264_AddPSsToHeader(Blob(AVCC_RECORD), Blob(AnnexB({spsB}))); }),
              "Can't find nalu of type 8");
}

TEST(H264Extradata, ReplaceParameterSetsOfKeyFrames) {
    const Bytes aud{0x09, 0xF0};
    const Bytes spsA{0x67, 0x42, 0x00, 0x0A, 0xAA};
    const Bytes ppsA{0x68, 0xAA};
    const Bytes idr{0x65, 0x88, 0x84};
    const Bytes spsB{0x67, 0x4D, 0x00, 0x1F, 0xBB};
    const Bytes ppsB{0x68, 0xBB};
    // The stray 0xFF before the first start code belongs to no unit, so it is missing from the
    // rebuilt payload.
    const Bytes payload = h264test::Concat({{0xFF}, AnnexB({aud, spsA, ppsA, idr})});
    const Bytes newSets = AnnexB({spsB, ppsB});

    const auto key = h264test::MakePacket(payload, true, 4000, 2000, 40000);
    const auto replaced = cp::H264_ReplacePSs(key, newSets.data(), newSets.size());
    ASSERT_NE(replaced, key);
    // The old sets are removed wherever they stood and the new ones go to the very front, even
    // ahead of the access unit delimiter.
    EXPECT_EQ(PayloadOf(*replaced), AnnexB({spsB, ppsB, aud, idr}));
    EXPECT_EQ(replaced->GetPts(), 4000);
    EXPECT_EQ(replaced->GetDts(), 2000);
    EXPECT_EQ(replaced->GetDuration(), 40000);
    EXPECT_TRUE(replaced->IsKeyFrame());

    // avcC parameter sets work the same.
    const Bytes avcc{1,    0x4D, 0,    0x1F, 0xFF, 0xE1, 0, 5,    0x67,
                     0x4D, 0x00, 0x1F, 0xBB, 1,    0,    2, 0x68, 0xBB};
    EXPECT_EQ(PayloadOf(*cp::H264_ReplacePSs(key, avcc.data(), avcc.size())),
              AnnexB({spsB, ppsB, aud, idr}));

    // The payload is the same as before and still holds parameter sets. The key frame flag alone
    // makes the call hand back the packet it was given.
    const auto nonKey = h264test::MakePacket(payload, false);
    EXPECT_EQ(cp::H264_ReplacePSs(nonKey, newSets.data(), newSets.size()), nonKey);
}

TEST(H264Extradata, InsertExtradataIntoKeyFrames) {
    const Bytes idr{0x65, 0x88, 0x84};
    const Bytes extradata = AnnexB({SPS_UNIT, PPS_UNIT});
    const auto annexBExtradata = Blob(extradata);

    const auto bare = h264test::MakePacket(AnnexB({idr}), true, 80000, 40000, 40000);
    // The extradata bytes go in front of the payload as they are, in a new packet that takes over
    // the timestamps and the key frame flag.
    const auto inserted = cp::InsertH264Extradata(bare, annexBExtradata);
    ASSERT_NE(inserted, bare);
    EXPECT_EQ(PayloadOf(*inserted), h264test::Concat({extradata, AnnexB({idr})}));
    EXPECT_EQ(inserted->GetPts(), 80000);
    EXPECT_EQ(inserted->GetDts(), 40000);
    EXPECT_TRUE(inserted->IsKeyFrame());

    struct Unchanged {
        const char* name;
        Quilex::SP<Quilex::IDataPacket> packet;
        Quilex::SP<const Quilex::IBlob> extradata;
    };
    // Either kind of set in the payload is enough to leave the packet alone, even if the other is
    // missing. Extradata in avcC form is not converted for insertion; the packet passes through
    // instead.
    const Unchanged unchanged[] = {
        {"already has an SPS", h264test::MakePacket(AnnexB({SPS_UNIT, idr}), true),
         annexBExtradata},
        {"already has a PPS", h264test::MakePacket(AnnexB({PPS_UNIT, idr}), true), annexBExtradata},
        {"not a key frame", h264test::MakePacket(AnnexB({idr}), false), annexBExtradata},
        {"avcC extradata", h264test::MakePacket(AnnexB({idr}), true), Blob(AVCC_RECORD)},
        {"no extradata", h264test::MakePacket(AnnexB({idr}), true), nullptr},
    };
    for (const auto& u : unchanged) {
        // This compares the packet pointers, so a copy with equal content would fail.
        EXPECT_EQ(cp::InsertH264Extradata(u.packet, u.extradata), u.packet) << u.name;
    }
    EXPECT_EQ(cp::InsertH264Extradata(nullptr, annexBExtradata), nullptr);
}

TEST(H264Extradata, SliceTypes) {
    const Bytes aud{0x09, 0xF0};
    const Bytes sei{0x06, 0x05, 0x01, 0x80};
    struct Case {
        const char* name;
        Bytes annexB;
        cp::NALUTypes type;
        cp::H264_Slice_Type slice;
        const char* text;
    };
    // The low five bits of the header give the unit type: 0x65 is 5 (IDR), 0x41 is 1, 0x22 is 2
    // (partition A). Slice types 5 to 9 mean the same as 0 to 4, so 7 reads as I, 5 as P, 6 as B
    // and 9 as SI.
    const Case cases[] = {
        {"AUD, SEI, IDR with slice_type 7", AnnexB({aud, sei, Slice(0x65, 7)}), cp::NALU_TYPE_IDR,
         cp::H264_SLICE_TYPE_I, "nalu: IDR, slice: I"},
        {"SEI only", AnnexB({sei}), cp::NALU_TYPE_UNSPECIFIED, cp::H264_SLICE_TYPE_NONE,
         "nalu: U, slice: U"},
        {"B slice", AnnexB({Slice(0x01, 1)}), cp::NALU_TYPE_SLICE, cp::H264_SLICE_TYPE_B,
         "nalu: Non-IDR, slice: B"},
        {"P slice, type 5", AnnexB({Slice(0x41, 5)}), cp::NALU_TYPE_SLICE, cp::H264_SLICE_TYPE_P,
         "nalu: Non-IDR, slice: P"},
        {"partition A, SI", AnnexB({Slice(0x22, 9)}), cp::NALU_TYPE_DPA, cp::H264_SLICE_TYPE_SI,
         "nalu: Part. A, slice: SI"},
        {"the first slice decides", AnnexB({Slice(0x41, 0), Slice(0x01, 1)}), cp::NALU_TYPE_SLICE,
         cp::H264_SLICE_TYPE_P, "nalu: Non-IDR, slice: P"},
        {"empty unit is skipped", h264test::Concat({{0, 0, 1}, AnnexB({Slice(0x01, 6)})}),
         cp::NALU_TYPE_SLICE, cp::H264_SLICE_TYPE_B, "nalu: Non-IDR, slice: B"},
        {"empty payload",
         {},
         cp::NALU_TYPE_UNSPECIFIED,
         cp::H264_SLICE_TYPE_NONE,
         "nalu: U, slice: U"},
    };
    for (const auto& c : cases) {
        // Every packet is flagged as a key frame, B slices included, so the expected types must
        // come from the payload and not from the flag.
        const auto packet = h264test::MakePacket(c.annexB, true);
        const auto type = cp::GetH264Type(packet, false, 4);
        EXPECT_EQ(type.first, c.type) << c.name;
        EXPECT_EQ(type.second, c.slice) << c.name;
        EXPECT_EQ(cp::TypeToString(type), c.text) << c.name;
    }
    EXPECT_EQ(cp::TypeToString({static_cast<cp::NALUTypes>(20), cp::H264_SLICE_TYPE_B}),
              "nalu: X, slice: B");
    EXPECT_EQ(cp::TypeToString({cp::NALU_TYPE_SPS, static_cast<cp::H264_Slice_Type>(7)}),
              "nalu: SPS, slice: X");

    // Length-prefixed payloads: 00 00 00 04 then the unit.
    const Bytes slice = Slice(0x01, 1);
    // The length is taken from the unit itself. One byte is enough for it because the slice is
    // just a few bytes long.
    const Bytes mp4 = h264test::Concat({{0, 0, 0, static_cast<uint8_t>(slice.size())}, slice});
    EXPECT_EQ(cp::GetH264Type(h264test::MakePacket(mp4, false), true, 4).second,
              cp::H264_SLICE_TYPE_B);
    // The prefix claims 9 bytes but one follows, so splitting fails before any slice is looked at.
    const Bytes broken{0, 0, 0, 9, 0x01};
    EXPECT_EQ(test::RaisedFirstLine(
                  [&] { cp::GetH264Type(h264test::MakePacket(broken, false), true, 4); }),
              "out of range");
    // A slice cut before its slice_type fails in the reader.
    EXPECT_THROW(cp::GetH264Type(h264test::MakePacket(AnnexB({{0x65}}), true), false, 4),
                 Quilex::Core::IOException);
}

TEST(H264Extradata, FirstEmptyParameterSetId) {
    // The fifth byte is what makes the id readable: 0xAC starts with a 1 bit, which is the
    // Exp-Golomb code for 0. The 4-byte SPS_UNIT ends before that field.
    const Bytes sps{0x67, 0x64, 0x00, 0x1F, 0xAC};  // seq_parameter_set_id 0
    const Bytes avcc{1,    0x64, 0,    0x1F, 0xFF, 0xE1, 0, 5,    0x67,
                     0x64, 0x00, 0x1F, 0xAC, 1,    0,    2, 0x68, 0xEE};
    // Id 0 is taken, so the first free one is 1. Both forms of the header must give the same
    // answer.
    EXPECT_EQ(cp::GetFirstEmptyPSId(Blob(avcc)), 1u);
    EXPECT_EQ(cp::GetFirstEmptyPSId(Blob(AnnexB({sps, PPS_UNIT}))), 1u);
    // The ids are read, so a set cut before its id is refused.
    EXPECT_THROW(cp::GetFirstEmptyPSId(Blob(AnnexB({{0x67, 0x64, 0x00, 0x1F}, PPS_UNIT}))),
                 Quilex::Core::IOException);
}

// Real avcC records written by FFmpeg's MP4 muxer for libx264 streams.
TEST(H264Extradata, RealRecordsRoundTripByteForByte) {
    const char* files[] = {
        "h264_baseline_320x240.mp4",    "h264_main_718x480.mp4",
        "h264_high_1920x1080.mp4",      "h264_high422_1366x768.mp4",
        "h264_high444_cqm_352x288.mp4", "h264_interlaced_1920x1080.mp4",
        "h264_gray_351x203.mp4",        "h264_bframes_320x240.mp4",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string path = test::GeneratedMedia(file);
        // A file that is not available skips its own round, and the others are still checked.
        if (path.empty()) {
            continue;
        }
        const Bytes avcc = h264test::VideoFile(path).Extradata();
        const auto annexB = cp::H264_Extradata_Mp4toAnnexB(Blob(avcc));
        // Without this check the next one could pass for nothing: a blob still in avcC form would
        // be returned unchanged by the reverse conversion and compare equal.
        EXPECT_FALSE(cp::IsAvcCHeader(annexB->GetDataConst(), annexB->GetSize()));
        EXPECT_EQ(PayloadBlob(cp::H264_Extradata_AnnexBtoMp4(annexB)), avcc);
    }

    // A record of another muxer, with 2-byte lengths and without the High profile
    // extension, comes back with 4-byte lengths (the only size the writer produces) and the
    // extension (4:2:0, 8 bits, no SPS extensions) added; everything else is the same.
    const std::string sample = test::SharedMedia("mp4_sample_2_byte_NAL_length.mp4");
    if (sample.empty()) {
        GTEST_SKIP() << "shared media absent: mp4_sample_2_byte_NAL_length.mp4";
    }
    Bytes avcc = h264test::VideoFile(sample).Extradata();
    // The low two bits of byte 4 hold the length size minus one, so they are 01 here. The
    // expectation below is built on that.
    ASSERT_EQ(cp::GetAvccNALULengthSize(avcc.data(), avcc.size()), 2u);
    const Bytes back =
        PayloadBlob(cp::H264_Extradata_AnnexBtoMp4(cp::H264_Extradata_Mp4toAnnexB(Blob(avcc))));
    // Setting both low bits turns the size field from 2-byte into 4-byte lengths, matching what
    // the writer puts there.
    avcc[4] |= 3;
    // The added bytes pad each value with one bits: 0xFD is six ones and chroma format 1, each
    // 0xF8 is five ones and a bit depth minus 8 of 0, and the last byte counts zero SPS
    // extensions.
    EXPECT_EQ(back, h264test::Concat({avcc, {0xFD, 0xF8, 0xF8, 0x00}}));
}
