/*
 * Drives a libavformat muxer whose output goes through I/O callbacks into an OutputFile. The
 * constructor fills the codec parameters from the parser's description and writes the header,
 * Write converts packets from microseconds to the time base the muxer settled on, and Finish
 * writes the trailer and flushes the I/O buffer. Finish has to come last, and it only hands the
 * remaining bytes to the OutputFile: the output's name appears with that object's Commit, which is
 * not called here.
 */
#include "MuxedWriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Compat.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "OutputFile.h"

namespace Quilex::Probe {
namespace {

constexpr int IO_BUFFER_BYTES = 64 * 1024;

// A missing or valueless property reads as 0, which is what a fresh AVCodecParameters already
// holds in these fields.
int64_t IntOrZero(const Core::Property& tree, const std::string& key) {
    const Core::Property* child = tree.FindChild(key);
    return child && child->HasValue() ? child->GetInt() : 0;
}

[[noreturn]] void Fail(const std::string& what, int code) {
    throw std::runtime_error(what + " (" + GetErrorDescriptionFFMPEG(code) + ")");
}

// The caller is C code, which an exception must not unwind through, so a failed write is turned
// into an error code that the muxer can pass back.
int WritePacket(void* opaque, FF::IOWriteBuffer buffer, int size) {
    auto* file = static_cast<OutputFile*>(opaque);
    try {
        file->Write(buffer, static_cast<size_t>(size));
    } catch (const std::exception&) {
        return AVERROR(EIO);
    }
    return size;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<OutputFile*>(opaque);
    // AVSEEK_SIZE asks for the size and must not move the position.
    if (whence == AVSEEK_SIZE) {
        return file->Seekable() ? static_cast<int64_t>(file->Bytes()) : -1;
    }
    // AVSEEK_FORCE is an extra flag bit; lseek knows only the plain SEEK_ values, so it is masked
    // off.
    return file->Seek(offset, whence & ~AVSEEK_FORCE);
}

// The codec parameters of the stream as the parser describes it.
void DescribeTo(AVCodecParameters& par, const Conf::IFormatCodec& description, MediaType type) {
    const Core::Property& properties = description.Properties();
    const Core::Property* id = properties.FindChild(Conf::IFormatCodec::TAG_CODEC_ID);
    const std::string codec = id && id->HasValue() ? id->GetString() : "";
    // A missing codec id becomes an empty name, which matches no descriptor and ends in the error
    // below.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec.c_str());
    if (descriptor == nullptr) {
        throw std::runtime_error("Unknown codec \"" + codec + "\"");
    }
    par.codec_id = descriptor->id;
    par.codec_type = descriptor->type;
    if (type == MEDIA_TYPE_VIDEO) {
        par.width = static_cast<int>(IntOrZero(properties, Conf::IFormatCodecVideo::TAG_WIDTH));
        par.height = static_cast<int>(IntOrZero(properties, Conf::IFormatCodecVideo::TAG_HEIGHT));
    } else if (type == MEDIA_TYPE_AUDIO) {
        par.sample_rate =
            static_cast<int>(IntOrZero(properties, Conf::IFormatCodecAudio::TAG_SAMPLE_RATE));
        const int channels =
            static_cast<int>(IntOrZero(properties, Conf::IFormatCodecAudio::TAG_CHANNELS));
        // Without a channel count the layout stays unset; with one, FFmpeg's default layout for
        // that count is assumed, such as stereo for 2.
        if (channels > 0) {
            av_channel_layout_default(&par.ch_layout, channels);
        }
        par.bits_per_coded_sample =
            static_cast<int>(IntOrZero(properties, Conf::IFormatCodecAudio::TAG_BITS_PER_SAMPLE));
        par.block_align =
            static_cast<int>(IntOrZero(properties, Conf::IFormatCodecAudio::TAG_BLOCK_ALIGNMENT));
        par.frame_size =
            static_cast<int>(IntOrZero(properties, Conf::IFormatCodecAudio::TAG_FRAME_SIZE));
        par.initial_padding =
            static_cast<int>(IntOrZero(properties, Conf::IFormatCodecAudio::TAG_INITIAL_PADDING));
    }
    if (const SP<const IBlob> extradata = description.GetExtradata();
        extradata && extradata->GetSize() > 0) {
        const size_t size = extradata->GetSize();
        // FFmpeg's bit readers may read past the end, so extradata needs zeroed padding. It must
        // come from av_malloc's family because libavformat frees it together with the parameters.
        par.extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par.extradata == nullptr) {
            throw std::runtime_error("Out of memory for the stream's codec private data");
        }
        std::memcpy(par.extradata, extradata->GetDataConst(), size);
        par.extradata_size = static_cast<int>(size);
    }
}

// Samples the source drops from the end of a packet (Matroska's DiscardPadding, carried as
// skip-samples side data), in microseconds: the packet is that much shorter, so that the
// muxer's end time (an Ogg file's last granule position) trims them too. 648 samples at
// 48 kHz are 13500 us.
int64_t TrimmedAtEnd(const AVPacket& packet, int sampleRate) {
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // The first four bytes count samples to skip at the start, the next four those to drop at the
    // end, so 8 bytes are needed. A stream without a sample rate is not trimmed.
    if (skip == nullptr || size < 8 || sampleRate <= 0) {
        return 0;
    }
    const uint32_t samples = AV_RL32(skip + 4);
    // The cap at the packet's duration keeps the subtraction in Write from going below zero.
    return std::min<int64_t>(packet.duration, av_rescale(samples, AV_TIME_BASE, sampleRate));
}

}  // namespace

MuxedWriter::MuxedWriter(OutputFile& file, const std::string& muxer,
                         const Conf::IFormatCodec& description, MediaType type)
    : m_file(file), m_packet(av_packet_alloc()) {
    const AVOutputFormat* format = av_guess_format(muxer.c_str(), nullptr, nullptr);
    AVFormatContext* context = nullptr;
    if (const int r = avformat_alloc_output_context2(&context, format, nullptr, nullptr);
        r < 0 || format == nullptr) {
        Fail("No " + muxer + " muxer", r < 0 ? r : AVERROR_MUXER_NOT_FOUND);
    }
    m_format.reset(context);
    auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER_BYTES));
    // On a device or pipe no seek callback is given, so the muxer cannot go back to patch its
    // header.
    m_io.reset(buffer ? avio_alloc_context(buffer, IO_BUFFER_BYTES, 1, &m_file, nullptr,
                                           WritePacket, m_file.Seekable() ? SeekFile : nullptr)
                      : nullptr);
    if (!m_io || !m_packet) {
        if (!m_io) {
            // The buffer belongs to the I/O context only once that exists; until then it is freed
            // here.
            av_free(buffer);
        }
        throw std::runtime_error("Out of memory for the " + muxer + " muxer");
    }
    m_io->seekable = m_file.Seekable() ? AVIO_SEEKABLE_NORMAL : 0;
    m_format->pb = m_io.get();
    // Keeps library version strings and random identifiers out of the output, so equal input gives
    // equal files.
    m_format->flags |= AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
    if (stream == nullptr) {
        throw std::runtime_error("Out of memory for the " + muxer + " muxer");
    }
    DescribeTo(*stream->codecpar, description, type);
    // This is only a request: avformat_write_header may choose another time base, which is why it
    // is read back after the header.
    stream->time_base = AV_TIME_BASE_Q;
    if (const int r = avformat_write_header(m_format.get(), nullptr); r < 0) {
        Fail("The " + muxer + " muxer does not take this stream", r);
    }
    m_sampleRate = stream->codecpar->sample_rate;
    m_timeBaseNum = stream->time_base.num;
    m_timeBaseDen = stream->time_base.den;
}

MuxedWriter::~MuxedWriter() {
    // The context must not free the I/O context it does not own.
    if (m_format) {
        m_format->pb = nullptr;
    }
}

void MuxedWriter::Write(const IDataPacket& packet) {
    const AVPacket* source = packet.GetAVPacket();
    // A new reference leaves the caller's packet untouched while times and flags are changed
    // below.
    if (source == nullptr || av_packet_ref(m_packet.get(), source) < 0) {
        throw std::runtime_error("packet without data");
    }
    m_packet->stream_index = 0;
    m_packet->pts = packet.GetPts();
    m_packet->dts = packet.GetDts();
    m_packet->duration = packet.GetDuration() == AV_NOPTS_VALUE ? 0 : packet.GetDuration();
    m_packet->pos = -1;
    if (packet.IsKeyFrame()) {
        m_packet->flags |= AV_PKT_FLAG_KEY;
    }
    // Trimming works in microseconds and so must precede the rescaling. A 20000 us packet with
    // 13500 us trimmed keeps 6500 us, which is 312 ticks at 1/48000.
    m_packet->duration -= TrimmedAtEnd(*m_packet, m_sampleRate);
    av_packet_rescale_ts(m_packet.get(), AV_TIME_BASE_Q, AVRational{m_timeBaseNum, m_timeBaseDen});
    const int r = av_write_frame(m_format.get(), m_packet.get());
    // av_write_frame leaves the reference with the caller; it is dropped before the error check so
    // that the packet can be reused after a refusal too.
    av_packet_unref(m_packet.get());
    if (r < 0) {
        Fail("the muxer refuses it", r);
    }
}

void MuxedWriter::Finish() {
    if (const int r = av_write_trailer(m_format.get()); r < 0) {
        Fail("Can't end the file", r);
    }
    // Bytes may still sit in the I/O buffer after the trailer, so a write error can surface only
    // after this flush.
    avio_flush(m_io.get());
    if (m_io->error < 0) {
        Fail("Can't write", m_io->error);
    }
}

}  // namespace Quilex::Probe
