// nal: decodes the parameter sets in a video stream's extradata (H.264 SPS/PPS, HEVC
// VPS/SPS), from avcC, hvcC or Annex B.
#include "Command.h"
#include "Host/Conf/Format.h"
#include "Json.h"
#include "ParameterSetJson.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "RecordingTracker.h"
#include "Source.h"

namespace Quilex::Probe {
namespace {

namespace CP = Proc::CodecParsers;

// Prints the decoded parameter sets of one chosen stream as a single JSON line. RunNal checks the
// stream index, then the codec, then that there is extradata, and passes the whole blob to
// DecodeH264 or DecodeHEVC. The line is written after decoding has finished, so an exception on
// the way leaves no partial output.
const std::string CODEC_HEVC = "hevc";

// Width first: 1920 by 1080 becomes [1920,1080].
Json SizeToJson(const std::pair<uint32_t, uint32_t>& size) {
    return Json::array({size.first, size.second});
}

// Both decoders get the same complete extradata, and each picks out its own kind of parameter set.
// Nothing is caught here, so an exception from either ends the command, whereas info just drops
// the profile.
Json DecodeH264(const IBlob& extradata) {
    CP::SPS_decoded sps;
    CP::DecodeSPS(extradata.GetDataConst(), extradata.GetSize(), sps);
    CP::PPS_decoded pps;
    CP::DecodePPS(extradata.GetDataConst(), extradata.GetSize(), pps);

    Json json;
    json["codec"] = "h264";
    json["visible_size"] = SizeToJson(sps.GetVisibleSize());
    json["reorder_window"] = sps.ComputeReorderWindow();
    json["level"] = sps.GetIndicatedLevel();
    // The level's row of Table A-1; MaxBR as the table gives it (1000 bit/s, the
    // factor of the Baseline, Main and Extended profiles).
    json["level_limits"] = {
        {"max_mbps", sps.GetMaxMBPS()},
        {"max_fs", sps.GetMaxFS()},
        {"max_dpb_mbs", sps.GetMaxDpbMbs()},
        {"max_br", sps.GetMaxBR(Conf::IFormatCodecVideo::TAG_X264_PROFILE_MAIN)},
    };
    json["sps"] = ToJson(sps);
    json["pps"] = ToJson(pps);
    return json;
}

Json DecodeHEVC(const SP<const IBlob>& extradata) {
    // The HEVC decoders read Annex B only; an hvcC record is unpacked first (any other
    // extradata comes back unchanged).
    const SP<const IBlob> annexB = CP::HEVC_Extradata_hvcCtoAnnexB(extradata);
    // VPS and SPS are read from the same converted bytes; annexB must stay alive while the
    // decoders use its raw pointer.
    CP::HEVC_VPS vps;
    CP::HEVCDecodeVPS(annexB->GetDataConst(), annexB->GetSize(), vps);
    CP::HEVC_SPS sps;
    CP::HEVCDecodeSPS(annexB->GetDataConst(), annexB->GetSize(), sps);

    Json json;
    // CODEC_HEVC is both the id compared in RunNal and the printed value, so changing it alters
    // both.
    json["codec"] = CODEC_HEVC;
    json["visible_size"] = SizeToJson(sps.GetVisibleSize());
    json["reorder_window"] = sps.ComputeReorderWindow();
    json["sps"] = ToJson(sps);
    json["vps"] = ToJson(vps);
    return json;
}

void RunNal(const ParsedArgs& args, CommandContext& ctx) {
    // Read before the source is opened, so a malformed number is reported without that work.
    const uint32_t requested = args.GetUnsigned("stream");
    const SP<Proc::IParser> parser = OpenParser(
        ctx.plugin, args.positional[0], WithOpenBudget(Proc::SettingsParser(), args), ctx.tracker);
    const Index stream = CheckedStreamIndex(*parser, requested);
    const SP<const Conf::IFormatCodec> description = parser->GetStreamExtInfo(stream);
    const Core::Property* codec =
        description ? description->Properties().FindChild(Conf::IFormatCodec::TAG_CODEC_ID)
                    : nullptr;
    // A null description, a missing id and an id without a value all become an empty string,
    // reported below as "not described". For an "aac" stream 1 the message reads "stream 1 is aac,
    // not H.264 or HEVC".
    const std::string codecId = codec && codec->HasValue() ? codec->GetString() : std::string();
    if (codecId != Conf::IFormatCodecVideo::CODEC_ID_H264 && codecId != CODEC_HEVC) {
        throw UsageError("stream " + std::to_string(stream) + " is " +
                         (codecId.empty() ? std::string("not described") : codecId) +
                         ", not H.264 or HEVC");
    }
    // Needs no null check: without a description codecId is empty and the codec test above has
    // already thrown.
    const SP<const IBlob> extradata = description->GetExtradata();
    if (!extradata || extradata->GetSize() == 0) {
        throw std::runtime_error("Stream " + std::to_string(stream) +
                                 " has no extradata to decode parameter sets from");
    }
    // Just two codecs get this far, so whatever is not HEVC is H.264.
    WriteJsonLine(ctx.out, codecId == CODEC_HEVC ? DecodeHEVC(extradata) : DecodeH264(*extradata));
}

}  // namespace

// Built once, on the first call. The "stream" entry must keep the name RunNal reads.
const Command& NalCommand() {
    static const Command command{
        "nal",
        "decode the parameter sets of an H.264 or HEVC stream",
        {"PATH"},
        WithOpenBudgetOptions({
            {"stream", "N", "the video stream", true},
        }),
        "Prints {\"codec\", \"visible_size\": [w, h], \"reorder_window\", \"sps\", "
        "\"pps\"|\"vps\"},\n"
        "plus \"level\" and \"level_limits\" for H.264. Parameter sets come from the stream's\n"
        "extradata (avcC, hvcC or Annex B).",
        RunNal,
    };
    return command;
}

}  // namespace Quilex::Probe
