#pragma once
// JSON forms of the decoded H.264 and HEVC parameter sets, every field under its
// syntax-element name.
#include "Json.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"

namespace Quilex::Probe {

Json ToJson(const Proc::CodecParsers::SPS_decoded& sps);
Json ToJson(const Proc::CodecParsers::PPS_decoded& pps);
Json ToJson(const Proc::CodecParsers::HEVC_SPS& sps);
Json ToJson(const Proc::CodecParsers::HEVC_VPS& vps);

}  // namespace Quilex::Probe
