// extract: writes one stream in a form a player accepts (see ExtractForm.h). H.264 and
// HEVC become Annex B with the parameter sets in front of key frames, AAC becomes ADTS,
// other elementary streams are their packet payloads, and the rest goes through a
// libavformat muxer into its own container, with its times.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Command.h"
#include "ExtractForm.h"
#include "FileExtension.h"
#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/Core/RefCount.h"
#include "Json.h"
#include "MuxedWriter.h"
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

const std::string CODEC_HEVC = "hevc";
const std::string CODEC_AAC = "aac";

bool HasBytes(const SP<const IBlob>& blob) { return blob && blob->GetSize() > 0; }

// A packet seen as one that is not a key frame; everything else is the packet's.
class NotKeyFrame : public RefCounted<IDataPacket> {
public:
    explicit NotKeyFrame(SP<IDataPacket> packet) : m_packet(std::move(packet)) {}
    Index GetStreamIndex() const override { return m_packet->GetStreamIndex(); }
    avTime GetPts() const override { return m_packet->GetPts(); }
    avTime GetDts() const override { return m_packet->GetDts(); }
    avTime GetDuration() const override { return m_packet->GetDuration(); }
    avTime GetPacketTime() const override { return m_packet->GetPacketTime(); }
    MediaType GetMediaType() const override { return m_packet->GetMediaType(); }
    bool IsKeyFrame() const override { return false; }
    SP<IBlob> GetData() const override { return m_packet->GetData(); }
    int32_t GetDataSize() const override { return m_packet->GetDataSize(); }
    const AVPacket* GetAVPacket() const override { return m_packet->GetAVPacket(); }

private:
    SP<IDataPacket> m_packet;
};

// True when a length-prefixed packet holds both a sequence and a picture parameter set.
bool CarriesParameterSets(const SP<IDataPacket>& packet, size_t lengthSize,
                          const std::string& codecId) {
    const SP<IBlob> payload = packet->GetData();
    if (!payload || payload->GetSize() == 0) {
        return false;
    }
    CP::NaluList nalus;
    CP::FindMP4Nalus(payload->GetDataConst(), payload->GetSize(), nalus, lengthSize);
    const bool h264 = codecId == Conf::IFormatCodecVideo::CODEC_ID_H264;
    bool sps = false;
    bool pps = false;
    for (const auto& [data, size] : nalus) {
        if (size == 0) {
            continue;
        }
        const unsigned type = h264 ? (data[0] & 0x1F) : ((data[0] >> 1) & 0x3F);
        sps = sps || type == (h264 ? 7u : 33u);
        pps = pps || type == (h264 ? 8u : 34u);
    }
    return sps && pps;
}

// Length-prefixed packets (MP4, Matroska: avcC or hvcC extradata) are converted with the
// parameter sets of the extradata put in front of every key frame that does not carry
// its own (as FFmpeg's mp4toannexb filter does). Without such a record the packets are
// Annex B already, parameter sets in-band, and are written as they are.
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
    // One converter for the whole stream: the parameter sets are converted once.
    auto converter = std::make_shared<CP::AnnexBConverter>(extradata, lengthSize, codecId);
    return [converter, lengthSize, codecId](const SP<IDataPacket>& packet) {
        if (packet->IsKeyFrame() && CarriesParameterSets(packet, lengthSize, codecId)) {
            // Converted like any other frame: nothing goes in front of it.
            return converter->Convert<IDataPacket>(MakeRef<NotKeyFrame>(packet));
        }
        return converter->Convert(packet);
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
    if (codecId == Conf::IFormatCodecVideo::CODEC_ID_H264 || codecId == CODEC_HEVC) {
        return AnnexBFramer(extradata, codecId);
    }
    if (codecId == CODEC_AAC) {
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

std::string ExtensionList(const ExtractForm& form) {
    std::string list;
    for (const std::string& extension : form.extensions) {
        list += (list.empty() ? "." : ", .") + extension;
    }
    return list;
}

// The form the stream is written in; a coded error when it has none that plays.
ExtractForm FormOf(const std::string& codecId, MediaType type, Index stream) {
    const auto form = ChooseExtractForm(codecId, type);
    if (!form) {
        Core::Raise(Exception() << Proc::TagTranscodingErrorCode(TE_STREAM_NOT_WRITABLE)
                                << Proc::TagStreamIndex(stream),
                    "stream " + std::to_string(stream) + " (" +
                        (codecId.empty() ? std::string("no codec") : codecId) +
                        ") can't be written in a form that plays");
    }
    return *form;
}

// An output name that says another container than the one written is a mistake.
void CheckOutputName(const std::string& output, const ExtractForm& form,
                     const std::string& codecId) {
    const auto named = FormNamedBy(output);
    const std::string lower = LowerCaseExtension(output);
    if (!named ||
        std::find(form.extensions.begin(), form.extensions.end(), lower) != form.extensions.end()) {
        return;
    }
    throw UsageError("--output " + output + " names another form than this " + codecId +
                     " stream is written in (" + form.name + "): name it " + ExtensionList(form));
}

void RunExtract(const ParsedArgs& args, CommandContext& ctx) {
    const std::string& path = args.positional[0];
    const uint32_t requested = args.GetUnsigned("stream");
    const std::string& output = args.Get("output");
    RefuseOverwritingSource(path, output);

    const SP<Proc::IParser> parser =
        OpenParser(ctx.plugin, path, WithOpenBudget(Proc::SettingsParser(), args), ctx.tracker);
    const Index stream = CheckedStreamIndex(*parser, requested);
    const SP<const Conf::IFormatCodec> description = parser->GetStreamExtInfo(stream);
    const std::string codecId = description ? CodecIdOf(*description) : std::string();
    const ExtractForm form = FormOf(codecId, parser->GetStreamType(stream), stream);
    CheckOutputName(output, form, codecId);
    Framer frame = ChooseFramer(codecId, description ? description->GetExtradata() : nullptr);

    OutputFile file(output, args.Has("force"));
    std::optional<MuxedWriter> muxer;
    if (!form.muxer.empty()) {
        muxer.emplace(file, form.muxer, *description, parser->GetStreamType(stream));
    }
    ProgressBar progress(ctx.stderrIsTerminal, parser->GetDuration());
    uint64_t packets = 0;
    uint64_t damaged = 0;
    std::string firstDamage;
    while (const SP<IDataPacket> packet = parser->Read()) {
        progress.Update(packet->GetPacketTime());
        if (packet->GetStreamIndex() != stream) {
            continue;
        }
        // A packet that does not convert (a length field past its end, a unit of size 0)
        // is left out, said on stderr and counted: the rest of the stream is still good.
        SP<IDataPacket> framed;
        try {
            if (muxer) {
                muxer->Write(*packet);
            } else {
                framed = frame(packet);
            }
        } catch (const std::exception& e) {
            // The framing errors carry their call stack after the first line.
            const std::string description = Core::GetDescription(e);
            const std::string why = description.substr(0, description.find('\n'));
            progress.Interrupt();
            std::cerr << "warning: packet at " << packet->GetPacketTime() << " us of stream "
                      << stream << " is damaged (" << why << "): left out\n";
            if (damaged++ == 0) {
                firstDamage = why;
            }
            continue;
        }
        const SP<IBlob> payload = framed ? framed->GetData() : nullptr;
        if (payload && payload->GetSize() > 0) {
            file.Write(payload->GetDataConst(), payload->GetSize());
        }
        ++packets;
    }
    progress.Finish();
    if (packets == 0 && damaged > 0) {
        throw std::runtime_error("no packet of stream " + std::to_string(stream) +
                                 " could be written: " + firstDamage);
    }
    if (muxer) {
        muxer->Finish();
    }
    file.Commit();

    Json summary;
    summary["path"] = path;
    summary["stream"] = stream;
    summary["codec"] = codecId;
    summary["container"] = form.name;
    summary["output"] = output;
    summary["packets"] = packets;
    summary["damaged"] = damaged;
    summary["size"] = file.Bytes();
    WriteJsonLine(ctx.out, summary);
}

}  // namespace

const Command& ExtractCommand() {
    static const Command command{
        "extract",
        "write one stream in a form players read: elementary or in its own container",
        {"PATH"},
        WithOpenBudgetOptions({
            {"stream", "N", "the stream to write", true},
            {"output", "FILE", "where to write it; an existing FILE is kept unless --force", true},
            {"force", "", "replace an existing --output FILE", false, true},
        }),
        "The form follows the codec (\"container\" in the result, and FILE's extension):\n"
        "  annexb      H.264 (.h264) and HEVC (.hevc), parameter sets in front of key frames\n"
        "  adts        AAC (.aac)\n"
        "  elementary  AC-3, E-AC-3, DTS, TrueHD, MLP, MPEG audio (.mp3, .mp2), MPEG-1/2\n"
        "              video (.m2v): their packets as they are\n"
        "  ivf         VP8, VP9, AV1 (.ivf)\n"
        "  ogg         Opus (.opus), Vorbis (.ogg), Speex, Theora\n"
        "  flac        FLAC (.flac)\n"
        "  srt, ass, webvtt  SubRip (.srt), ASS/SSA (.ass), WebVTT (.vtt), with their times\n"
        "  wav         little-endian PCM, A-law, mu-law (.wav)\n"
        "  matroska    any other codec Matroska carries (.mkv, .mka, .mks)\n"
        "Muxed forms keep the packets' times. A stream that none of these holds is refused\n"
        "(code 42), and a FILE whose extension names another form than the stream's is a\n"
        "usage error that names the right one (an extension this list does not know is\n"
        "taken as it is). A progress bar is drawn on stderr when stderr is a terminal. A\n"
        "packet that can't be converted is left out with a warning on stderr. Prints\n"
        "{\"path\", \"stream\", \"codec\", \"container\", \"output\", \"packets\",\n"
        "\"damaged\", \"size\"} when done (packets: those written, damaged: those left out).\n"
        "FILE appears only once the stream is written whole, and only when a packet was\n"
        "written; a failed or interrupted run leaves what was there before.",
        RunExtract,
    };
    return command;
}

}  // namespace Quilex::Probe
