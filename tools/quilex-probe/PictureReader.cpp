#include "PictureReader.h"

#include <algorithm>
#include <stdexcept>

#include "Host/Core/Exception.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/CodecFactoryFF.h"
#include "Host/Pipeline/DemuxerQueue.h"
#include "Host/Pipeline/FilterFactoryFF.h"
#include "Host/Pipeline/SettingsDeinterlace.h"
#include "Host/Pipeline/StreamReader.h"
#include "TextSummary.h"

namespace Quilex::Probe {
namespace {

// How far before the target a seek starts, tried in turn.
constexpr avTime SEEK_LEADS[] = {1000000, 5000000, 30000000, INT64_MAX / 2};
// Packets looked at for one key frame search: a ten-second group of pictures at 120
// pictures a second, with room to spare. A stream without key frame flags is not searched
// to its end.
constexpr size_t MAX_SEARCHED_PACKETS = 4000;

// One frame's duration by the stream's frame rate (a tenth of a second without one).
avTime FrameInterval(const Proc::IParser& parser, Index stream) {
    const SP<const Conf::IFormatCodec> description = parser.GetStreamExtInfo(stream);
    const Core::Property* fps =
        description ? description->Properties().FindChild(Conf::IFormatCodecVideo::TAG_FPS)
                    : nullptr;
    if (fps && fps->HasValue()) {
        const auto rate = fps->GetRatio();
        if (rate.numerator() > 0 && rate.denominator() > 0) {
            return std::clamp<avTime>(
                av_rescale(AV_TIME_BASE, rate.denominator(), rate.numerator()), 1000, 1000000);
        }
    }
    return 100000;
}

}  // namespace

PictureReader::PictureReader(const SP<Proc::IParser>& parser, Index stream)
    : m_frameInterval(FrameInterval(*parser, stream)) {
    const SP<Proc::StreamReader> reader =
        Proc::StreamReader::Create(Proc::DemuxerQueue::Create(parser));
    m_packets = reader->GetStream(stream);
    const SP<Proc::IStreamVideo> decoded =
        Proc::CodecFactoryFF::Create()->CreateVideoDecoder(m_packets, "");
    // One picture per frame, and only pictures flagged interlaced are filtered.
    m_pictures = Proc::FilterFactoryFF::Create()->CreateVideoFilter(
        decoded, Proc::SettingsDeinterlace(0, 1), Proc::ImplNames::DEFAULT);
}

// A seek to the target itself is right when its first picture comes within a frame of
// it; seeks of some containers land later, and then the reader starts earlier and
// earlier until its first picture is not later than the target, and decodes up to it.
SP<Proc::IVideoFrame> PictureReader::At(avTime time) {
    {
        SP<Proc::IStream> origin;
        m_pictures->SeekFrame(time, origin);
        SP<Proc::IVideoFrame> picture = Next();
        if (picture &&
            (picture->GetTime() == AV_NOPTS_VALUE || picture->GetTime() < time + m_frameInterval)) {
            return picture;
        }
    }
    for (const avTime lead : SEEK_LEADS) {
        const avTime start = std::max<avTime>(0, time - lead);
        SP<Proc::IStream> origin;
        m_pictures->SeekFrame(start, origin);
        SP<Proc::IVideoFrame> picture = Next();
        if (!picture) {
            continue;
        }
        const bool landedInTime =
            picture->GetTime() == AV_NOPTS_VALUE || picture->GetTime() <= time || start == 0;
        if (!landedInTime) {
            continue;
        }
        while (picture->GetTime() != AV_NOPTS_VALUE && picture->GetTime() < time) {
            SP<Proc::IVideoFrame> later = Next();
            if (!later) {
                break;  // past the end: the last picture
            }
            picture = later;
        }
        return picture;
    }
    Core::Raise(Exception() << Proc::TagTranscodingErrorCode(TE_NO_PICTURE),
                "No picture could be decoded at " + ClockTime(time));
}

SP<Proc::IVideoFrame> PictureReader::First() {
    SP<Proc::IVideoFrame> picture = Next();
    if (!picture) {
        Core::Raise(Exception() << Proc::TagTranscodingErrorCode(TE_NO_PICTURE),
                    "The picture could not be decoded");
    }
    return picture;
}

KeyFramesAround PictureReader::KeyFramesNear(avTime time, bool needAfter) {
    // A seek lands on the key frame at or before its target, or (in some containers)
    // later: then a search starts earlier, as At does.
    for (const avTime lead :
         {avTime{0}, SEEK_LEADS[0], SEEK_LEADS[1], SEEK_LEADS[2], SEEK_LEADS[3]}) {
        const avTime start = std::max<avTime>(0, time - lead);
        m_packets->Seek(start);
        KeyFramesAround found;
        size_t searched = 0;
        while (const SP<IDataPacket> packet = m_packets->ReadPacket()) {
            const avTime pts = packet->GetPts();
            if (++searched > MAX_SEARCHED_PACKETS) {
                break;
            }
            if (pts == AV_NOPTS_VALUE) {
                continue;
            }
            // Once past the target by more than the key frame before it lies behind it,
            // a key frame yet to come cannot be the nearer one.
            if (!needAfter && found.before && pts > time && pts - time > time - *found.before) {
                break;
            }
            if (!packet->IsKeyFrame()) {
                continue;
            }
            if (pts <= time) {
                found.before = pts;
            } else {
                found.after = pts;
                break;
            }
        }
        if (found.before || start == 0) {
            return found;
        }
    }
    return {};
}

std::optional<avTime> PictureReader::End(avTime reported) {
    for (const avTime lead : {avTime{0}, SEEK_LEADS[1], SEEK_LEADS[2], SEEK_LEADS[3]}) {
        const avTime start = std::max<avTime>(0, reported - lead);
        m_packets->Seek(start);
        std::optional<avTime> end;
        while (const SP<IDataPacket> packet = m_packets->ReadPacket()) {
            if (packet->GetPts() == AV_NOPTS_VALUE) {
                continue;
            }
            const avTime duration =
                packet->GetDuration() > 0 && packet->GetDuration() != AV_NOPTS_VALUE
                    ? packet->GetDuration()
                    : m_frameInterval;
            end = std::max(end.value_or(packet->GetPts() + duration), packet->GetPts() + duration);
        }
        if (end || start == 0) {
            return end;
        }
    }
    return std::nullopt;
}

SP<Proc::IVideoFrame> PictureReader::Next() {
    if (!m_pictures->NextFrame() || !m_pictures->GetFrame() ||
        !m_pictures->GetFrame()->GetAVFrame()) {
        return nullptr;
    }
    return m_pictures->GetFrame();
}

}  // namespace Quilex::Probe
