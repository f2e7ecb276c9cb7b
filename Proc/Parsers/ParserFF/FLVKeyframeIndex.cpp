#include "Proc/Parsers/ParserFF/FLVKeyframeIndex.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

namespace {

// FLV tag types and the codec ids of their first data byte.
constexpr int TAG_AUDIO = 8;
constexpr int TAG_VIDEO = 9;
constexpr int TAG_SCRIPT = 18;
constexpr int TAG_HEADER_SIZE = 11;
constexpr int TAG_TRAILER_SIZE = 4;  // the size of the tag just ended
constexpr int SOUND_FORMAT_AAC = 10;
constexpr int VIDEO_CODEC_AVC = 7;
constexpr int FRAME_TYPE_KEY = 1;
constexpr int FRAME_TYPE_COMMAND = 5;  // video info or command frame: not a picture
constexpr int AVC_NALU = 1;            // AVC packet type of pictures (0 config, 2 end)
constexpr int AAC_RAW = 1;             // AAC packet type of frames (0 config)
constexpr int AVC_HEADER_SIZE = 5;     // frame byte, packet type, composition time
constexpr int AAC_HEADER_SIZE = 2;     // sound byte, packet type
constexpr int NAL_IDR = 5;
constexpr int NAL_SEI = 6;
// Tag timestamps at or above 2^31 ms are where libavformat starts correcting wraps.
constexpr int64_t LARGEST_PLAIN_TIMESTAMP = (int64_t{1} << 31) - 1;
// Longer composition times (ms) make the demuxer drop a picture's timestamps.
constexpr int32_t MAX_COMPOSITION_TIME = 1000 * 60 * 15;
// How many tags are walked between two looks at the caller's stop condition.
constexpr int TAGS_PER_STOP_CHECK = 64;

uint32_t ReadBE(const uint8_t* p, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// Exactly `size` bytes at `pos` of the source, or false.
bool ReadAt(AVIOContext* pb, int64_t pos, uint8_t* out, int size) {
    return avio_seek(pb, pos, SEEK_SET) == pos && avio_read(pb, out, size) == size;
}

struct Walk {
    AVIOContext* pb = nullptr;
    int64_t end = 0;  // the size of the source
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    int lengthSize = 0;  // bytes of a NAL unit length in the H.264 pictures
    unsigned maxEntries = 0;
};

enum class Picture { KEY, OTHER, UNCERTAIN };

// Whether the H.264 picture of `size` bytes at `pos` (its NAL units, after the AVC
// header) is a keyframe to libavformat's parser: IDR pictures are. A picture with an
// SEI message may carry a recovery point, which the parser also takes for a keyframe:
// uncertain, like any unit that runs past the tag.
Picture ClassifyPicture(const Walk& walk, int64_t pos, int64_t size, bool flaggedKey) {
    bool idr = false;
    bool sei = false;
    std::array<uint8_t, 5> unit{};
    for (int64_t at = pos; at < pos + size;) {
        if (at + walk.lengthSize + 1 > pos + size ||
            !ReadAt(walk.pb, at, unit.data(), walk.lengthSize + 1)) {
            return Picture::UNCERTAIN;
        }
        const int64_t length = ReadBE(unit.data(), walk.lengthSize);
        if (length < 1 || at + walk.lengthSize + length > pos + size) {
            return Picture::UNCERTAIN;
        }
        const int type = unit[walk.lengthSize] & 0x1F;
        idr = idr || type == NAL_IDR;
        sei = sei || type == NAL_SEI;
        at += walk.lengthSize + length;
    }
    if (flaggedKey) {
        return idr ? Picture::KEY : Picture::UNCERTAIN;
    }
    return idr || sei ? Picture::UNCERTAIN : Picture::OTHER;
}

bool IndexFull(const Walk& walk) {
    for (AVStream* st : {walk.video, walk.audio}) {
        if (st &&
            static_cast<unsigned>(avformat_index_get_entries_count(st)) + 1 >= walk.maxEntries) {
            return true;
        }
    }
    return false;
}

// What the demuxer makes of one tag.
enum class Tag { KEYFRAME, OTHER, UNCERTAIN };

// The tag whose data of `size` bytes starts at `data`, of `type`, as the demuxer takes it.
// The data is read forward from its start only: the I/O buffer then never goes back.
Tag ClassifyTag(const Walk& walk, int type, int64_t data, int64_t size) {
    std::array<uint8_t, AVC_HEADER_SIZE> header{};
    if (type == TAG_SCRIPT) {
        return Tag::OTHER;  // metadata: no packet of an audio or video stream
    }
    if (type == TAG_VIDEO && walk.video) {
        if (size < 1 || !ReadAt(walk.pb, data, header.data(), 1)) {
            return Tag::UNCERTAIN;
        }
        const int frameType = header[0] >> 4;
        if (frameType == FRAME_TYPE_COMMAND) {
            return Tag::OTHER;
        }
        if ((header[0] & 0x0F) != VIDEO_CODEC_AVC || size < AVC_HEADER_SIZE ||
            !ReadAt(walk.pb, data, header.data(), AVC_HEADER_SIZE)) {
            return Tag::UNCERTAIN;
        }
        const int packetType = header[1];
        const auto compositionTime =
            static_cast<int32_t>((ReadBE(&header[2], 3) + 0xFF800000u) ^ 0xFF800000u);
        if (packetType != AVC_NALU || size == AVC_HEADER_SIZE) {
            // Configuration, end of sequence or an empty picture: no packet.
            return packetType <= 2 ? Tag::OTHER : Tag::UNCERTAIN;
        }
        // A negative composition time makes the demuxer distrust its decoding times, one
        // of more than 15 minutes drops them.
        if (compositionTime < 0 || compositionTime > MAX_COMPOSITION_TIME) {
            return Tag::UNCERTAIN;
        }
        switch (ClassifyPicture(walk, data + AVC_HEADER_SIZE, size - AVC_HEADER_SIZE,
                                frameType == FRAME_TYPE_KEY)) {
            case Picture::KEY:
                return Tag::KEYFRAME;
            case Picture::OTHER:
                return Tag::OTHER;
            default:
                return Tag::UNCERTAIN;
        }
    }
    if (type == TAG_AUDIO && walk.audio) {
        if (size < AAC_HEADER_SIZE || !ReadAt(walk.pb, data, header.data(), AAC_HEADER_SIZE) ||
            header[0] >> 4 != SOUND_FORMAT_AAC) {
            return Tag::UNCERTAIN;
        }
        // Every audio frame is a keyframe; the configuration and empty frames are no packets.
        return header[1] == AAC_RAW && size > AAC_HEADER_SIZE ? Tag::KEYFRAME : Tag::OTHER;
    }
    return Tag::UNCERTAIN;  // a stream the demuxer would add, or no FLV tag at all
}

// Indexes the tag at `pos` when the demuxer would; false when it is not certain what the
// demuxer makes of it. `next` is where the following tag starts.
bool IndexTag(const Walk& walk, int64_t pos, int64_t& next) {
    std::array<uint8_t, TAG_HEADER_SIZE> header{};
    if (!ReadAt(walk.pb, pos, header.data(), TAG_HEADER_SIZE)) {
        return false;
    }
    const int type = header[0] & 0x1F;
    const bool encrypted = (header[0] & 0x20) != 0;
    const int64_t size = ReadBE(&header[1], 3);
    const int64_t timestamp = ReadBE(&header[4], 3) | (int64_t{header[7]} << 24);
    const uint32_t streamId = ReadBE(&header[8], 3);
    next = pos + TAG_HEADER_SIZE + size + TAG_TRAILER_SIZE;
    if (encrypted || streamId != 0 || next > walk.end || timestamp > LARGEST_PLAIN_TIMESTAMP) {
        return false;
    }
    const Tag tag = ClassifyTag(walk, type, pos + TAG_HEADER_SIZE, size);
    // The size the tag ends with must agree, or this is no chain of tags.
    std::array<uint8_t, TAG_TRAILER_SIZE> trailer{};
    if (tag == Tag::UNCERTAIN ||
        !ReadAt(walk.pb, next - TAG_TRAILER_SIZE, trailer.data(), TAG_TRAILER_SIZE) ||
        ReadBE(trailer.data(), TAG_TRAILER_SIZE) != size + TAG_HEADER_SIZE) {
        return false;
    }
    if (tag == Tag::KEYFRAME) {
        av_add_index_entry(type == TAG_VIDEO ? walk.video : walk.audio, pos, timestamp, 0, 0,
                           AVINDEX_KEYFRAME);
    }
    return true;
}

// The walk's streams and parameters; false when the source holds streams whose indexing
// the walk cannot vouch for.
bool PrepareWalk(AVFormatContext* ctx, Walk& walk) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !walk.video &&
            par->codec_id == AV_CODEC_ID_H264 && par->extradata && par->extradata_size >= 7 &&
            par->extradata[0] == 1) {
            walk.video = st;
            walk.lengthSize = (par->extradata[4] & 0x03) + 1;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && !walk.audio &&
                   par->codec_id == AV_CODEC_ID_AAC) {
            walk.audio = st;
        } else {
            return false;
        }
    }
    walk.pb = ctx->pb;
    walk.end = ctx->pb ? avio_size(ctx->pb) : -1;
    walk.maxEntries = ctx->max_index_size / sizeof(AVIndexEntry);
    return walk.end > 0 && (walk.video || walk.audio);
}

// The walk reads FLV tags: a context of any other demuxer is not walked.
bool IsFLV(const AVFormatContext* ctx) {
    return ctx && ctx->iformat && ctx->iformat->name && std::strcmp(ctx->iformat->name, "flv") == 0;
}

}  // namespace

bool IndexFLVKeyframes(AVFormatContext* ctx, const std::function<bool()>& stop) {
    Walk walk;
    if (!IsFLV(ctx) || !PrepareWalk(ctx, walk)) {
        return false;
    }
    // libavformat reads on from the last keyframe of the stream it seeks on.
    const int seekStream = av_find_default_stream_index(ctx);
    if (seekStream < 0) {
        return false;
    }
    AVStream* st = ctx->streams[seekStream];
    const int entries = avformat_index_get_entries_count(st);
    if (entries == 0) {
        return false;
    }
    int64_t pos = avformat_index_get_entry(st, entries - 1)->pos;
    for (int walked = 0; pos < walk.end; ++walked) {
        if ((walked % TAGS_PER_STOP_CHECK == 0 && stop()) || IndexFull(walk)) {
            return false;
        }
        int64_t next = 0;
        if (!IndexTag(walk, pos, next)) {
            return false;
        }
        pos = next;
    }
    return pos == walk.end;
}

}  // namespace Quilex::Proc
