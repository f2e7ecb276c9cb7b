// What the navigation data adds to a DVD title's streams: audio parameters and languages,
// subpicture streams the demuxer has not met yet, the title string and the duration.
#include <glog/logging.h>

#include <algorithm>
#include <span>

#include "Host/Conf/Enums.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Compat.h"
#include "Proc/Parsers/DVD/ParserDVD.h"

namespace Quilex::Proc {

namespace {

// Reading for late audio streams stops after this many bytes.
constexpr int64_t LATE_STREAM_BUDGET = 15000000;
// Audio in a DVD program stream: AC-3, DTS, LPCM and MPEG audio have 1 to 8 channels.
constexpr int MAX_AUDIO_CHANNELS = 8;
// DVD-Video's usual audio rate, taken when neither the stream nor the navigation tells.
constexpr int DEFAULT_SAMPLE_RATE = 48000;

int CountStreamsOfType(const AVFormatContext* ctx, AVMediaType type) {
    return static_cast<int>(
        std::count_if(ctx->streams, ctx->streams + ctx->nb_streams,
                      [type](const AVStream* st) { return st->codecpar->codec_type == type; }));
}

std::string LanguageText(uint16_t language) {
    return std::string{static_cast<char>(language >> 8), static_cast<char>(language & 0xFF)};
}

bool AudioIsComplete(const AVCodecParameters* par) {
    const int channels = par->ch_layout.nb_channels;
    return channels >= 1 && channels <= MAX_AUDIO_CHANNELS && par->sample_rate != 0 &&
           par->format != AV_SAMPLE_FMT_NONE;
}

}  // namespace

void ParserDVD::CompleteStreams() {
    DVDWrapperContext* dvd = Navigation();
    AVFormatContext* ctx = Context();
    if (!dvd || !ctx) {
        return;
    }
    ReadUntilLateStreamsAppear(*dvd);
    CompleteAudioParameters(*dvd);
    AddSubpictureStreams(*dvd);
    PutLanguagesAndDiscard(*dvd);
    OrderStreamsAsTheTitle(*dvd);

    std::string title;
    if (dvd->GetTitleString(title) == 0) {
        PutMetadata(&ctx->metadata, "title", title);
    }
    const int64_t duration = dvd->GetTitleDuration(dvd->GetCurrentTitle());
    if (duration != AV_NOPTS_VALUE) {
        ctx->duration = duration;
    }
    m_lastNavTime = m_ptsOffset = AV_NOPTS_VALUE;
}

void ParserDVD::ReadUntilLateStreamsAppear(DVDWrapperContext& dvd) {
    AVFormatContext* ctx = Context();
    // One video stream, and every audio and subpicture stream of the title.
    const unsigned expected =
        static_cast<unsigned>(dvd.GetAudioTrackCount() + dvd.GetSubtitleTrackCount() + 1);
    int missingAudio = dvd.GetAudioTrackCount() - CountStreamsOfType(ctx, AVMEDIA_TYPE_AUDIO);
    if (ctx->nb_streams == expected || missingAudio < 1) {
        return;
    }
    // The demuxer announces a stream when it meets its first packet: read on (the
    // packets are lost; the analysis rewinds afterwards) until the missing audio shows.
    FF::PacketPtr packet(av_packet_alloc());
    int64_t bytes = 0;
    while (packet && missingAudio >= 1 && bytes < LATE_STREAM_BUDGET &&
           ctx->nb_streams != expected && av_read_frame(ctx, packet.get()) >= 0) {
        const int index = packet->stream_index;
        if (index >= 0 && static_cast<unsigned>(index) >= m_parser->GetStreamCount()) {
            m_parser->SetDescribedStreamCount(m_parser->GetStreamCount() + 1);
            if (static_cast<unsigned>(index) < ctx->nb_streams &&
                ctx->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                --missingAudio;
            }
        }
        bytes += packet->size;
        av_packet_unref(packet.get());
    }
    m_parser->EnsureStreamTables(ctx->nb_streams);
}

void ParserDVD::CompleteAudioParameters(DVDWrapperContext& dvd) {
    AVFormatContext* ctx = Context();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE ||
            AudioIsComplete(par)) {
            continue;
        }
        const unsigned char track = dvd.GetAudioLogicalStream(
            static_cast<unsigned char>((ctx->streams[i]->id & 0xFF) ^ 0x80));
        int channels = 0;
        if (dvd.GetChannels(track, channels) && par->ch_layout.nb_channels == 0 && channels > 0) {
            // The navigation tells the count, not the speaker positions.
            av_channel_layout_uninit(&par->ch_layout);
            par->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
            par->ch_layout.nb_channels = channels;
        }
        int rate = 0;
        if (dvd.GetSampleFrequency(track, rate) && par->sample_rate == 0) {
            par->sample_rate = rate;
        }
        if (par->sample_rate == 0) {
            par->sample_rate = DEFAULT_SAMPLE_RATE;
        }
        if (par->ch_layout.nb_channels == 0) {
            // AC-3 on DVDs is mostly 5.1; everything else mostly stereo.
            const int count = par->codec_id == AV_CODEC_ID_AC3 ? 6 : 2;
            const Conf::ChannelLayout layout = Conf::LayoutRecord::Find(count).layout;
            av_channel_layout_uninit(&par->ch_layout);
            av_channel_layout_from_mask(&par->ch_layout, ChannelLayoutFFMPEGFromQuilex(layout));
            if (par->ch_layout.nb_channels != count) {
                av_channel_layout_default(&par->ch_layout, count);
            }
        }
        if (par->format == AV_SAMPLE_FMT_NONE) {
            const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
            const auto formats =
                decoder ? FF::CodecSampleFormats(*decoder) : std::span<const AVSampleFormat>();
            // FFmpeg 9's PCM and DTS decoders list no formats; DVD LPCM decodes to S16
            // as FFmpeg's earlier decoders say first, the others to planar S16.
            const AVSampleFormat unlisted =
                par->codec_id == AV_CODEC_ID_PCM_DVD ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
            par->format = formats.empty() ? unlisted : formats.front();
        }
    }
}

void ParserDVD::AddSubpictureStreams(DVDWrapperContext& dvd) {
    m_subpictures = BuildSubpictureTable(
        [&dvd](unsigned char s) { return static_cast<int>(dvd.GetSpuLogicalStream(s)); },
        [&dvd](unsigned char s) { return dvd.GetSpuStreamToLang(s); });
    for (int k = 0; k < static_cast<int>(m_subpictures.size()); ++k) {
        const SubpictureEntry& entry = m_subpictures[k];
        if (!entry.Used()) {
            continue;
        }
        const int id = SUBPICTURE_FIRST_ID + k;
        AVFormatContext* ctx = Context();
        int index = -1;
        for (unsigned i = 0; i < ctx->nb_streams && index < 0; ++i) {
            if (ctx->streams[i]->id == id) {
                index = static_cast<int>(i);
            }
        }
        if (index < 0 && !entry.duplicate) {
            index = m_parser->AddNewSubtitleStream(id);
            if (index >= 0) {
                m_addedSubpictureIds.insert(id);
                m_parser->EnsureStreamTables(ctx->nb_streams);
            }
        }
        if (index >= 0 && entry.language != 0) {
            PutMetadata(&ctx->streams[index]->metadata, "language", LanguageText(entry.language));
        }
    }
}

void ParserDVD::PutLanguagesAndDiscard(DVDWrapperContext& dvd) {
    AVFormatContext* ctx = Context();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            std::string language;
            // A track without a known language keeps none; the walk goes on, so that
            // later streams still get theirs and the subpicture check.
            if (dvd.GetAudioTrackLanguage(language, st->id - 128) && language.size() == 2) {
                PutMetadata(&st->metadata, "language", language);
            }
        } else if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
                   IsSubpictureStreamDiscarded(st->id, m_subpictures)) {
            st->discard = AVDISCARD_ALL;
        }
    }
}

TitleStreamRank ParserDVD::RankInTheTitle(DVDWrapperContext& dvd, const AVStream& st) const {
    if (st.discard == AVDISCARD_ALL) {
        return {TitleStreamRank::NOT_OFFERED, 0};
    }
    switch (st.codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            return {TitleStreamRank::VIDEO, 0};
        case AVMEDIA_TYPE_AUDIO: {
            // A substream no track carries (0xFF) goes after the tracks.
            const unsigned char track =
                dvd.GetAudioLogicalStream(static_cast<unsigned char>((st.id & 0xFF) ^ 0x80));
            return {TitleStreamRank::AUDIO, track};
        }
        case AVMEDIA_TYPE_SUBTITLE: {
            const int entry = st.id - SUBPICTURE_FIRST_ID;
            const bool known = entry >= 0 && entry < static_cast<int>(m_subpictures.size());
            return {TitleStreamRank::SUBPICTURE, known ? m_subpictures[entry].spuStream
                                                       : static_cast<int>(m_subpictures.size())};
        }
        default:
            // The NAV packets and anything else the title does not show.
            return {TitleStreamRank::OTHER, 0};
    }
}

void ParserDVD::OrderStreamsAsTheTitle(DVDWrapperContext& dvd) {
    AVFormatContext* ctx = Context();
    std::vector<TitleStreamRank> ranks;
    uint32_t offered = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        ranks.push_back(RankInTheTitle(dvd, *ctx->streams[i]));
        offered += ranks.back().group != TitleStreamRank::NOT_OFFERED;
    }
    m_parser->SetDescribedStreamCount(offered);
    const std::vector<unsigned> order = OrderByTitleTable(ranks);
    if (!std::is_sorted(order.begin(), order.end())) {
        m_parser->ReorderStreams(order);
    }
}

}  // namespace Quilex::Proc
