/*
 * Turns a raw video stream into decoded pictures through libavcodec. The factory checks the
 * stream, opens a decoder from its format properties and extradata, and wraps both in a stream
 * object. Each read then alternates between taking a picture from the decoder and feeding it one
 * more packet, until a picture comes out or the decoder reports its end. Times are microseconds
 * throughout. A seek moves the raw stream, empties the decoder and makes the following read skip
 * pictures that lie before the target.
 */
#include "Host/Pipeline/CodecFactoryFF.h"

#include <glog/logging.h>

#include <cstring>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Compat.h"
#include "Host/FFmpeg/Owners.h"
#include "Host/Pipeline/VideoFrameFF.h"

namespace Quilex::Proc {
namespace {

// A missing or valueless entry gives 0, which libavcodec treats as a dimension not yet known.
int64_t IntOrZero(const Core::Property& tree, const std::string& key) {
    const Core::Property* child = tree.FindChild(key);
    return child && child->HasValue() ? child->GetInt() : 0;
}

FF::CodecContextPtr OpenDecoder(const Conf::IFormatCodec& format, const std::string& implName) {
    const Core::Property* codecId = format.Properties().FindChild(Conf::IFormatCodec::TAG_CODEC_ID);
    const std::string codecName = codecId && codecId->HasValue() ? codecId->GetString() : "";
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codecName.c_str());
    const AVCodec* codec = nullptr;
    // Without a named implementation, libavcodec picks its decoder for the codec id. A missing or
    // unknown codec name leaves the descriptor null, so no decoder is found and the check below
    // raises.
    if (implName.empty() || implName == ImplNames::DEFAULT) {
        codec = descriptor ? avcodec_find_decoder(descriptor->id) : nullptr;
    } else {
        codec = avcodec_find_decoder_by_name(implName.c_str());
    }
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) {
        Core::Raise(Exception(), "No video decoder for codec \"" + codecName +
                                     "\" (implementation \"" + implName + "\")");
    }
    FF::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVCodecContext)),
                    "Unable to allocate memory for decoder");
    }
    context->width =
        static_cast<int>(IntOrZero(format.Properties(), Conf::IFormatCodecVideo::TAG_WIDTH));
    context->height =
        static_cast<int>(IntOrZero(format.Properties(), Conf::IFormatCodecVideo::TAG_HEIGHT));
    // Packets reach the decoder with microsecond times.
    context->pkt_timebase = AV_TIME_BASE_Q;
    context->thread_count = 1;
    if (const SP<const IBlob> extradata = format.GetExtradata();
        extradata && extradata->GetSize() > 0) {
        const size_t size = extradata->GetSize();
        // libavcodec's bit readers may read past the end of the data, so the extradata needs
        // zeroed padding behind it. The memory must come from the av_malloc family, because the
        // context owns it and frees it with itself.
        context->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) {
            Core::Raise(Core::MemoryException() << Core::TagBlockSize(size),
                        "Unable to allocate memory for extradata");
        }
        std::memcpy(context->extradata, extradata->GetDataConst(), size);
        context->extradata_size = static_cast<int>(size);
    }
    if (const int r = avcodec_open2(context.get(), codec, nullptr); r < 0) {
        Core::Raise(Exception(), "Can't open decoder " + std::string(codec->name) + " (" +
                                     GetErrorDescriptionFFMPEG(r) + ")");
    }
    return context;
}

// Keeps the raw stream and the decoder in step: both must be repositioned together, and the timing
// state belongs to the pictures since the last seek.
class VideoDecoder : public RefCounted<IStreamVideo> {
public:
    VideoDecoder(const SP<IStreamRaw>& raw, FF::CodecContextPtr context)
        : m_raw(raw), m_context(std::move(context)), m_packet(av_packet_alloc()) {
        if (!m_packet) {
            Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVPacket)),
                        "Unable to allocate memory for packet");
        }
    }

    MediaType GetMediaType() const override { return MEDIA_TYPE_VIDEO; }
    Index GetIndex() const override { return m_raw->GetIndex(); }
    avTime GetDuration() const override { return m_raw->GetDuration(); }

    // After Seek(100000), pictures at 40000 and 80000 are held in turn, the second replacing the
    // first, and the one at 120000 is returned. Had the stream ended after 80000, that held
    // picture would be returned instead.
    SP<IVideoFrame> ReadFrame() override {
        for (;;) {
            FF::FramePtr frame(av_frame_alloc());
            if (!frame) {
                Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVFrame)),
                            "Unable to allocate memory for frame");
            }
            const int r = avcodec_receive_frame(m_context.get(), frame.get());
            if (r == 0) {
                // Runs for skipped pictures too, so that a later picture without a time can still
                // be placed after them.
                frame->pts = TimeOf(*frame);
                if (m_seekTarget != AV_NOPTS_VALUE && frame->pts != AV_NOPTS_VALUE &&
                    frame->pts < m_seekTarget) {
                    // Shown before the seek target; kept in case nothing later comes.
                    m_beforeTarget = std::move(frame);
                    continue;
                }
                // The first picture at or after the target, or one without a time, ends the
                // skipping; later pictures are handed out unfiltered.
                m_seekTarget = AV_NOPTS_VALUE;
                m_beforeTarget.reset();
                return VideoFrameFF::Create(std::move(frame));
            }
            // EAGAIN means that the decoder wants more input. Once drained it answers AVERROR_EOF
            // instead, which is what ends this loop.
            if (r != AVERROR(EAGAIN)) {
                if (r != AVERROR_EOF) {
                    VLOG(30) << "Decoder stops: " << GetErrorDescriptionFFMPEG(r);
                }
                // A seek past the last picture shows the last picture.
                m_seekTarget = AV_NOPTS_VALUE;
                return VideoFrameFF::Create(std::move(m_beforeTarget));
            }
            SendNextPacket();
        }
    }

    void Seek(avTime time) override {
        m_raw->Seek(time);
        // Drops the pictures and references from the old position, and also takes the decoder out
        // of draining, so that it accepts packets again after the end was reached.
        avcodec_flush_buffers(m_context.get());
        m_draining = false;
        m_beforeTarget.reset();
        m_seekTarget = time;
        // The old position's times must not be used to extrapolate a time at the new one.
        m_lastTime = AV_NOPTS_VALUE;
        m_lastStep = 0;
    }

private:
    // libavcodec's best guess; a picture it cannot time (the last one of a stream whose
    // last packet carries a decoding time only, handed out when draining) follows the
    // previous picture by its own duration or, without one, by the previous step.
    avTime TimeOf(const AVFrame& frame) {
        avTime time = frame.best_effort_timestamp;
        // With pictures at 0 and 40000 the step is 40000, so an untimed third one without a
        // duration gets 80000. Without a previous time or a positive step it stays untimed.
        if (time == AV_NOPTS_VALUE && m_lastTime != AV_NOPTS_VALUE) {
            const avTime duration = FF::FrameDuration(frame);
            const avTime step = duration > 0 ? duration : m_lastStep;
            if (step > 0) {
                time = m_lastTime + step;
            }
        }
        if (time != AV_NOPTS_VALUE) {
            // A time that repeats or runs backwards leaves the step alone, which keeps it positive
            // once set.
            if (m_lastTime != AV_NOPTS_VALUE && time > m_lastTime) {
                m_lastStep = time - m_lastTime;
            }
            m_lastTime = time;
        }
        return time;
    }

    void SendNextPacket() {
        // A draining decoder takes no more packets until it is flushed.
        if (m_draining) {
            return;
        }
        const SP<IDataPacket> packet = m_raw->ReadPacket();
        if (!packet) {
            avcodec_send_packet(m_context.get(), nullptr);  // drain the delayed pictures
            m_draining = true;
            return;
        }
        if (av_packet_ref(m_packet.get(), packet->GetAVPacket()) < 0) {
            return;
        }
        // The reference brought along the AVPacket's own times; the host packet's replace them to
        // match pkt_timebase.
        m_packet->pts = packet->GetPts();
        m_packet->dts = packet->GetDts();
        // libavcodec expresses an unknown duration as 0, whereas AV_NOPTS_VALUE would be read as a
        // huge negative one.
        m_packet->duration = packet->GetDuration() == AV_NOPTS_VALUE ? 0 : packet->GetDuration();
        const int r = avcodec_send_packet(m_context.get(), m_packet.get());
        // The decoder holds its own reference to the payload, so this one is dropped to leave the
        // packet blank for the next call.
        av_packet_unref(m_packet.get());
        if (r < 0 && r != AVERROR(EAGAIN)) {
            // A damaged packet costs its picture, not the stream.
            VLOG(30) << "Decoder refuses a packet: " << GetErrorDescriptionFFMPEG(r);
        }
    }

    SP<IStreamRaw> m_raw;
    FF::CodecContextPtr m_context;
    FF::PacketPtr m_packet;
    // The latest picture before the seek target, null when none was skipped.
    FF::FramePtr m_beforeTarget;
    // AV_NOPTS_VALUE when no seek is pending.
    avTime m_seekTarget = AV_NOPTS_VALUE;
    avTime m_lastTime = AV_NOPTS_VALUE;  // of the last picture handed out or held
    avTime m_lastStep = 0;               // between the last two timed pictures
    bool m_draining = false;
};

}  // namespace

SP<ICodecFactory> CodecFactoryFF::Create() { return MakeRef<CodecFactoryFF>(); }

SP<IStreamVideo> CodecFactoryFF::CreateVideoDecoder(const SP<IStreamRaw>& raw,
                                                    const std::string& implName) {
    if (!raw) {
        Core::Raise(Core::MethodIsNotApplicable(), "Decoder needs a stream");
    }
    const SP<const Conf::IFormatCodec> format = raw->GetFormat();
    if (!format || raw->GetMediaType() != MEDIA_TYPE_VIDEO) {
        Core::Raise(Core::MethodIsNotApplicable() << TagStreamIndex(raw->GetIndex()),
                    "Decoder needs a video stream");
    }
    // The decoder is opened first, so a failure there raises before any stream object exists.
    return MakeRef<VideoDecoder>(raw, OpenDecoder(*format, implName));
}

}  // namespace Quilex::Proc
