// extract: writes one stream as an elementary stream a player accepts. H.264 and HEVC
// become Annex B with the parameter sets in front of key frames, AAC becomes ADTS, every
// other codec is written as its raw packet payloads.
#include <filesystem>
#include <functional>
#include <system_error>

#include "Command.h"
#include "Host/Conf/Format.h"
#include "Json.h"
#include "OutputFile.h"
#include "Proc/CodecParsers/AACCodecParser.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "Progress.h"
#include "RecordingTracker.h"
#include "Source.h"

namespace Quilex::Probe {
namespace {

namespace CP = Proc::CodecParsers;

// Turns one packet of the stream into the packet whose payload is written.
using Framer = std::function<SP<IDataPacket>(const SP<IDataPacket>&)>;

const std::string kCodecHEVC = "hevc";
const std::string kCodecAAC = "aac";

bool HasBytes(const SP<const IBlob>& blob) { return blob && blob->GetSize() > 0; }

// Length-prefixed packets (MP4, Matroska: avcC or hvcC extradata) are converted with the
// parameter sets of the extradata put in front of every key frame. Without such a record
// the packets are Annex B already, parameter sets in-band, and are written as they are.
Framer AnnexBFramer(const SP<const IBlob>& extradata, const std::string& codecId) {
    size_t lengthSize = 0;
    if (HasBytes(extradata)) {
        const uint8_t* data = extradata->GetDataConst();
        const size_t size = extradata->GetSize();
        lengthSize = codecId == Conf::IFormatCodecVideo::CODEC_ID_H264
                         ? CP::GetAvccNALULengthSize(data, size)
                         : CP::GetHvccNALULengthSize(data, size);
    }
    if (lengthSize == 0) {
        return [](const SP<IDataPacket>& packet) { return packet; };
    }
    return [extradata, lengthSize, codecId](const SP<IDataPacket>& packet) {
        return CP::Mp4toAnnexB(packet, lengthSize, extradata, codecId);
    };
}

// Packets that carry their ADTS header already (ADTS files, MPEG-TS) are kept. The others
// get a header built from the AudioSpecificConfig; a program config element it may hold
// is written once, in front of the first frame, as ADTS muxers do.
class AdtsFramer {
public:
    explicit AdtsFramer(SP<const IBlob> extradata) : m_extradata(std::move(extradata)) {}

    SP<IDataPacket> operator()(const SP<IDataPacket>& packet) {
        const SP<IBlob> payload = packet->GetData();
        if (payload && CP::HasADTSHeader(payload->GetDataConst(), payload->GetSize())) {
            return packet;
        }
        if (!m_header) {
            if (!HasBytes(m_extradata)) {
                throw std::runtime_error(
                    "AAC stream without ADTS headers or an AudioSpecificConfig: can't write ADTS");
            }
            m_header = CP::ASCExtradataToADTSFixedHeader(m_extradata);
        }
        const bool wholeHeader = !m_headerWritten;
        m_headerWritten = true;
        return CP::InsertADTSHeader(packet, m_header, wholeHeader);
    }

private:
    SP<const IBlob> m_extradata;
    SP<const IBlob> m_header;
    bool m_headerWritten = false;
};

Framer ChooseFramer(const std::string& codecId, const SP<const IBlob>& extradata) {
    if (codecId == Conf::IFormatCodecVideo::CODEC_ID_H264 || codecId == kCodecHEVC) {
        return AnnexBFramer(extradata, codecId);
    }
    if (codecId == kCodecAAC) {
        return AdtsFramer(extradata);
    }
    return [](const SP<IDataPacket>& packet) { return packet; };
}

std::string CodecIdOf(const Conf::IFormatCodec& description) {
    const Core::Property* id = description.Properties().FindChild(Conf::IFormatCodec::TAG_CODEC_ID);
    return id && id->HasValue() ? id->GetString() : std::string();
}

void RefuseOverwritingSource(const std::string& source, const std::string& output) {
    std::error_code ec;
    if (std::filesystem::equivalent(source, output, ec) && !ec) {
        throw UsageError("--output names the source itself");
    }
}

void RunExtract(const ParsedArgs& args, CommandContext& ctx) {
    const std::string& path = args.positional[0];
    const uint32_t requested = args.GetUnsigned("stream");
    const std::string& output = args.Get("output");
    RefuseOverwritingSource(path, output);

    const SP<Proc::IParser> parser =
        OpenParser(ctx.plugin, path, Proc::SettingsParser(), ctx.tracker);
    const Index stream = CheckedStreamIndex(*parser, requested);
    const SP<const Conf::IFormatCodec> description = parser->GetStreamExtInfo(stream);
    const std::string codecId = description ? CodecIdOf(*description) : std::string();
    Framer frame = ChooseFramer(codecId, description ? description->GetExtradata() : nullptr);

    OutputFile file(output, args.Has("force"));
    ProgressBar progress(ctx.stderrIsTerminal, parser->GetDuration());
    uint64_t packets = 0;
    while (const SP<IDataPacket> packet = parser->Read()) {
        progress.Update(packet->GetPacketTime());
        if (packet->GetStreamIndex() != stream) {
            continue;
        }
        const SP<IDataPacket> framed = frame(packet);
        const SP<IBlob> payload = framed->GetData();
        if (payload && payload->GetSize() > 0) {
            file.Write(payload->GetDataConst(), payload->GetSize());
        }
        ++packets;
    }
    progress.Finish();
    file.Commit();

    Json summary;
    summary["path"] = path;
    summary["stream"] = stream;
    summary["codec"] = codecId;
    summary["output"] = output;
    summary["packets"] = packets;
    summary["size"] = file.Bytes();
    WriteJsonLine(ctx.out, summary);
}

}  // namespace

const Command& ExtractCommand() {
    static const Command command{
        "extract",
        "write one stream as an elementary stream",
        {"PATH"},
        {
            {"stream", "N", "the stream to write", true},
            {"output", "FILE", "where to write it; an existing FILE is kept unless --force", true},
            {"force", "", "replace an existing --output FILE", false, true},
        },
        "H.264 and HEVC are written as Annex B with the parameter sets in front of key\n"
        "frames, AAC as ADTS, other codecs as their raw packet payloads. A progress bar is\n"
        "drawn on stderr when stderr is a terminal. Prints {\"path\", \"stream\", \"codec\",\n"
        "\"output\", \"packets\", \"size\"} when done. FILE appears only once the stream is\n"
        "written whole; a failed or interrupted run leaves what was there before.",
        RunExtract,
    };
    return command;
}

}  // namespace Quilex::Probe
