#pragma once
// Internal to the H.264 tools.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Proc/CodecParsers/H264CodecParser.h"

namespace Quilex::Proc::CodecParsers::detail {

// The largest seq_parameter_set_id and pic_parameter_set_id (7.4.2.1.1, 7.4.2.2).
inline constexpr uint32_t MAX_SEQ_PARAMETER_SET_ID = 31;
inline constexpr uint32_t MAX_PIC_PARAMETER_SET_ID = 255;

// Columns of ITU-T H.264 Table A-1.
struct LevelLimits {
    uint32_t MaxMBPS;
    uint32_t MaxFS;
    uint32_t MaxDpbMbs;
    uint32_t MaxBR;  // 1000 bit/s, Baseline/Main/Extended
};

// The row of a level number (9 for level 1b); all zeros for unknown numbers.
LevelLimits LevelToLevelLimits(uint8_t level);

// The units of avcC (FindAvccHeaderNalus) or Annex B (FindAnnexBNalus) extradata.
NaluList SplitExtradata(const uint8_t* data, size_t size);

// The first unit of at least 2 bytes whose nal_unit_type is `type`, in avcC or Annex B
// data. Throws Quilex::Exception "Can't find nalu of type N" when there is none.
std::pair<const uint8_t*, size_t> GetFirstNaluOfType(const uint8_t* data, size_t size,
                                                     NALUTypes type);

// The units of `nalus` whose nal_unit_type is `type`, in order.
NaluList FindTypedNalus(const NaluList& nalus, NALUTypes type);

inline NALUTypes NaluType(const uint8_t* unit) { return static_cast<NALUTypes>(unit[0] & 0x1F); }

}  // namespace Quilex::Proc::CodecParsers::detail
