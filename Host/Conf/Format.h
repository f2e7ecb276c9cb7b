#pragma once
// Format descriptions: the objects in which a parser describes a file and its streams.
//
// Every description owns one Core::Property tree whose children are named by the TAG_*
// keys below; the typed setters write into that tree under the keys noted beside them.
// Key values are the key name without "TAG_", in lower case.
#include <cstdint>
#include <string>
#include <vector>

#include "Host/Conf/Enums.h"
#include "Host/Core/Blob.h"
#include "Host/Core/Property.h"
#include "Host/Core/RefCount.h"
#include "Host/Core/Types.h"

#pragma GCC visibility push(default)

namespace Quilex::Conf {

class IFormat : public virtual IRefCountable {
public:
    // Key of the whole-metadata subtree written by SetMetadata.
    static inline const std::string TAG_METADATA = "metadata";

    // Stores a metadata tree under TAG_METADATA (replacing an earlier one).
    virtual void SetMetadata(const Core::Property& metadata) = 0;
    // A copy of the whole tree / replaces the whole tree.
    virtual Core::Property GetProperties() const = 0;
    virtual void SetProperties(const Core::Property& properties) = 0;
    // Direct access to the tree, for the Property::SetChildT writes of the builders.
    virtual Core::Property& Properties() = 0;
    virtual const Core::Property& Properties() const = 0;
};

class IFormatFile : public virtual IFormat {
public:
    static SP<IFormatFile> Create();

    // Sets TAG_QUILEX_SPECIFIC_METADATA.
    virtual void SetQuilexSpecificMetadata(const std::string& text) = 0;

    static inline const std::string TAG_TITLE = "title";
    static inline const std::string TAG_ARTIST = "artist";
    static inline const std::string TAG_ALBUM = "album";
    static inline const std::string TAG_ALBUM_ARTIST = "album_artist";
    static inline const std::string TAG_COMMENT = "comment";
    static inline const std::string TAG_COMPOSER = "composer";
    static inline const std::string TAG_COPYRIGHT = "copyright";
    static inline const std::string TAG_CREATION_TIME = "creation_time";
    static inline const std::string TAG_DATE = "date";
    static inline const std::string TAG_DISC = "disc";
    static inline const std::string TAG_ENCODER = "encoder";
    static inline const std::string TAG_ENCODED_BY = "encoded_by";
    static inline const std::string TAG_ENCRYPTION = "encryption";
    static inline const std::string TAG_GENRE = "genre";
    static inline const std::string TAG_PERFORMER = "performer";
    static inline const std::string TAG_PUBLISHER = "publisher";
    static inline const std::string TAG_TRACK = "track";
    static inline const std::string TAG_SERVICE_NAME = "service_name";
    static inline const std::string TAG_SERVICE_PROVIDER = "service_provider";
    static inline const std::string TAG_VARIANT_BITRATE = "variant_bitrate";
    static inline const std::string TAG_FILENAME = "filename";
    static inline const std::string TAG_FILE_EXTENSION = "file_extension";
    static inline const std::string TAG_YEAR = "year";
    static inline const std::string TAG_CONTAINER = "container";
    static inline const std::string TAG_FORMAT_FILE_SIZE = "format_file_size";
    // Present (true) when opening stopped at its budget before the duration was measured:
    // the duration is then an estimate from the part of the source that was read.
    static inline const std::string TAG_DURATION_ESTIMATED = "duration_estimated";
    static inline const std::string TAG_QUILEX_SPECIFIC_METADATA = "quilex_specific_metadata";
    // The container's own overall bitrate (bits per second) and start time (microseconds),
    // present only where the container declares them.
    static inline const std::string TAG_FORMAT_BITRATE = "format_bitrate";
    static inline const std::string TAG_START_TIME = "start_time";
    // Chapters: children "0", "1", ... in the file's order, each with TAG_CHAPTER_START and
    // TAG_CHAPTER_END (microseconds) and TAG_TITLE (may be empty).
    static inline const std::string TAG_CHAPTERS = "chapters";
    static inline const std::string TAG_CHAPTER_START = "start";
    static inline const std::string TAG_CHAPTER_END = "end";
    // Programs of a broadcast stream: children "0", "1", ..., each with TAG_PROGRAM_ID,
    // TAG_PROGRAM_NUMBER, TAG_SERVICE_NAME, TAG_SERVICE_PROVIDER and TAG_PROGRAM_STREAM_IDS
    // (the container ids of its streams, children "0", "1", ...).
    static inline const std::string TAG_PROGRAMS = "programs";
    static inline const std::string TAG_PROGRAM_ID = "id";
    static inline const std::string TAG_PROGRAM_NUMBER = "program_number";
    static inline const std::string TAG_PROGRAM_STREAM_IDS = "stream_ids";

    static inline const std::string ENCRYPTION_APPLE_DRM = "apple_drm";
    static inline const std::string ENCRYPTION_DVD_CSS_PROTECTION = "dvd_css_protection";
    static inline const std::string PARSER_FFMPEG_IMPL = "ffmpeg";

    static inline const std::string FORMAT_3G2 = "3g2";
    static inline const std::string FORMAT_3GP = "3gp";
    static inline const std::string FORMAT_AAC = "aac";
    static inline const std::string FORMAT_MOV = "mov";
    static inline const std::string FORMAT_MP4 = "mp4";
    static inline const std::string FORMAT_SAMI = "sami";
    static inline const std::string FORMAT_WEBM = "webm";
    static inline const std::string FORMAT_MATROSKA = "matroska";
    static inline const std::string FORMAT_MPEG1VIDEO = "mpeg1video";

    static inline const std::string GROUP_ALL_VIDEO = "all_video";
    static inline const std::string GROUP_ALL_AUDIO = "all_audio";
    static inline const std::string GROUP_ALL_SUBTITLES = "all_subtitles";
    static inline const std::string GROUP_FF_IMAGES = "ff_images";
    static inline const std::string GROUP_OTHER = "other";
};

class IFormatCodec : public virtual IFormat {
public:
    // The description of a stream that cannot be described: media type 0, empty tree.
    static SP<IFormatCodec> CreateUndefined();

    void SetCodecID(const std::string& id) { Properties().SetChildT(TAG_CODEC_ID, id); }

    // MEDIA_TYPE_VIDEO, _AUDIO, _SUBTITLE (subtitle descriptions), or _UNKNOWN (undefined).
    virtual MediaType GetMediaType() const = 0;
    virtual bool IsUndefined() const { return GetMediaType() == MEDIA_TYPE_UNKNOWN; }
    // Stores the tree under TAG_STREAM_METADATA.
    virtual void SetStreamMetadata(const Core::Property& metadata) = 0;
    // Keeps the blob and records its size under TAG_EXTRADATA_SIZE.
    virtual void SetExtradata(SP<const IBlob> extradata) = 0;
    virtual SP<const IBlob> GetExtradata() const = 0;
    // Sets TAG_LANGUAGE.
    virtual void SetLanguage(const std::string& language) = 0;

    static inline const std::string TAG_CODEC_ID = "codec_id";
    static inline const std::string TAG_FOURCC = "fourcc";
    static inline const std::string TAG_BITRATE = "bitrate";
    static inline const std::string TAG_BITRATE_MODE = "bitrate_mode";
    static inline const std::string TAG_BITRATE_MODE_CBR = "cbr";
    static inline const std::string TAG_LOSSLESS = "lossless";
    static inline const std::string TAG_LANGUAGE = "language";
    static inline const std::string TAG_STREAM_ID = "stream_id";
    static inline const std::string TAG_MAIN_STREAM = "main_stream";
    static inline const std::string TAG_DEFAULT_STREAM = "default_stream";
    static inline const std::string TAG_GLOBAL_HEADER = "global_header";
    static inline const std::string TAG_CONTAINER_NAME = "container_name";
    static inline const std::string TAG_ORIGINAL_DURATION = "original_duration";
    static inline const std::string TAG_STREAM_METADATA = "stream_metadata";
    static inline const std::string TAG_CODEC_OPTIONS_ENCODE = "codec_options_encode";
    static inline const std::string TAG_CODEC_OPTIONS_ANALYZE = "codec_options_analyze";
    static inline const std::string TAG_PRESET = "preset";
    static inline const std::string TAG_PROFILE = "profile";
    static inline const std::string TAG_QUALITY = "quality";
    static inline const std::string TAG_THREAD_NUMBER = "thread_number";
    static inline const std::string TAG_MULTIPASS_ENCODING = "multipass_encoding";
    // Written by SetExtradata.
    static inline const std::string TAG_EXTRADATA_SIZE = "extradata_size";

    // True where TAG_BITRATE was not declared by the file but shared out of the file's
    // bitrate (or assumed).
    static inline const std::string TAG_BITRATE_ESTIMATED = "bitrate_estimated";
    // The flags the file itself gives the stream, each a bool child named as libavformat
    // names the flag ("default", "forced", "hearing_impaired", "attached_pic", ...). Not
    // TAG_DEFAULT_STREAM, which is the parser's own choice of main stream.
    static inline const std::string TAG_DISPOSITION = "disposition";
    // The codec's profile and level as libavcodec numbers them (absent when unknown), and
    // libavcodec's name for the profile.
    static inline const std::string TAG_CODEC_PROFILE = "codec_profile";
    static inline const std::string TAG_CODEC_PROFILE_NAME = "codec_profile_name";
    static inline const std::string TAG_CODEC_LEVEL = "codec_level";
    // Bits of each sample or pixel component in the source (24 for 24-bit FLAC), where the
    // stream says.
    static inline const std::string TAG_BITS_PER_RAW_SAMPLE = "bits_per_raw_sample";
    // The stream's time base (rational), its start (microseconds), its frame count and its
    // own duration (microseconds), present only where the container gives them.
    static inline const std::string TAG_TIME_BASE = "time_base";
    static inline const std::string TAG_STREAM_START_TIME = "stream_start_time";
    static inline const std::string TAG_FRAME_COUNT = "frame_count";
    static inline const std::string TAG_OWN_DURATION = "own_duration";
};

// Spherical (360-degree) orientation, each angle in 16.16 fixed-point degrees.
struct SphericalInfo {
    int32_t yaw = 0;
    int32_t pitch = 0;
    int32_t roll = 0;
};

class IFormatCodecVideo : public virtual IFormatCodec {
public:
    static SP<IFormatCodecVideo> Create();

    // Sets TAG_FPS to the rational num/den (den 0 is stored as 0/1).
    virtual void SetFrameRate(unsigned num, unsigned den) = 0;
    // Sets TAG_PIXEL_FORMAT to the PixFmt number.
    virtual void SetPixelFormat(PixFmt format) = 0;
    virtual PixFmt GetPixelFormat() const = 0;
    // Sets TAG_WIDTH, TAG_HEIGHT, TAG_PIXEL_ASPECT (num/den, 1/1 when either is 0) and
    // TAG_DISPLAY_ASPECT (width*num / height*den reduced, 0/1 when height is 0).
    virtual void InitByPixelAspect(unsigned width, unsigned height, unsigned aspectNum,
                                   unsigned aspectDen) = 0;
    // Sets the TAG_SPHERICAL subtree with children "yaw", "pitch", "roll".
    virtual void SetSphericalInfo(const SphericalInfo& info) = 0;

    static inline const std::string TAG_FPS = "fps";
    static inline const std::string TAG_ROTATION = "rotation";
    // The container's display matrix where it has one: its nine 32-bit values (16.16 fixed
    // point, the last column 2.30) in libavutil's order, separated by spaces. It tells the
    // mirroring the rotation alone does not.
    static inline const std::string TAG_DISPLAY_MATRIX = "display_matrix";
    static inline const std::string TAG_COVER_FLAG = "cover_flag";
    static inline const std::string TAG_IMAGE_FLAG = "image_flag";
    static inline const std::string TAG_COLOR_RANGE = "color_range";
    static inline const std::string TAG_BITS_PER_PIXEL = "bits_per_pixel";
    static inline const std::string TAG_INTERLACE_FLAG = "interlace_flag";
    static inline const std::string TAG_X264_TUNE = "x264_tune";
    static inline const std::string TAG_X264_TUNE_FILM = "film";
    static inline const std::string TAG_X264_PRESET_FAST = "fast";
    static inline const std::string TAG_X265_PRESET_FAST = "fast";
    static inline const std::string TAG_X264_PROFILE_BASELINE = "baseline";
    static inline const std::string TAG_X264_PROFILE_MAIN = "main";
    static inline const std::string TAG_X264_PROFILE_EXTENDED = "extended";
    static inline const std::string TAG_X264_PROFILE_HIGH = "high";
    static inline const std::string TAG_X264_PROFILE_HIGH10 = "high10";
    static inline const std::string TAG_X264_PROFILE_HIGH422 = "high422";
    static inline const std::string TAG_X264_PROFILE_HIGH444 = "high444";
    static inline const std::string CODEC_ID_H264 = "h264";
    // True where TAG_FPS was neither declared by the file nor measured from its packets
    // (the time base's tick rate, or PAL's rate, stands in).
    static inline const std::string TAG_FPS_ESTIMATED = "fps_estimated";
    // Whether the pictures follow at one rate ("constant") or several ("variable"), where
    // the container indexes every picture's time; for a variable rate the lowest and the
    // highest rate between two pictures, in pictures per second. TAG_FPS is the average.
    static inline const std::string TAG_FRAME_RATE_MODE = "frame_rate_mode";
    static inline const std::string FRAME_RATE_MODE_CONSTANT = "constant";
    static inline const std::string FRAME_RATE_MODE_VARIABLE = "variable";
    static inline const std::string TAG_FPS_MINIMUM = "fps_minimum";
    static inline const std::string TAG_FPS_MAXIMUM = "fps_maximum";
    // libavutil's numbers of the colour description (AVColorPrimaries,
    // AVColorTransferCharacteristic, AVColorSpace, AVChromaLocation) and of the field order
    // (AVFieldOrder); each absent when the stream leaves it unspecified.
    static inline const std::string TAG_COLOR_PRIMARIES = "color_primaries";
    static inline const std::string TAG_COLOR_TRANSFER = "color_transfer";
    static inline const std::string TAG_COLOR_SPACE = "color_space";
    static inline const std::string TAG_CHROMA_LOCATION = "chroma_location";
    static inline const std::string TAG_FIELD_ORDER = "field_order";
    // HDR mastering display: children red_x, red_y, green_x, green_y, blue_x, blue_y,
    // white_x, white_y (CIE 1931 xy) and min_luminance, max_luminance (cd/m2), the ones the
    // file gives.
    static inline const std::string TAG_MASTERING_DISPLAY = "mastering_display";
    // HDR content light level: children max_cll and max_fall (cd/m2).
    static inline const std::string TAG_CONTENT_LIGHT = "content_light";
    // Written by the setters above.
    static inline const std::string TAG_WIDTH = "width";
    static inline const std::string TAG_HEIGHT = "height";
    static inline const std::string TAG_PIXEL_ASPECT = "pixel_aspect";
    static inline const std::string TAG_DISPLAY_ASPECT = "display_aspect";
    static inline const std::string TAG_PIXEL_FORMAT = "pixel_format";
    static inline const std::string TAG_SPHERICAL = "spherical";
};

class IFormatCodecAudio : public virtual IFormatCodec {
public:
    static SP<IFormatCodecAudio> Create();

    // Sets TAG_SAMPLE_FORMAT to the SampleFormats number.
    virtual void SetSampleFormat(SampleFormats format) = 0;
    // Sets TAG_CHANNEL_LAYOUT to the ChannelLayout number and TAG_CHANNELS to its count
    // (UNKNOWN, which has no count, leaves TAG_CHANNELS as it is).
    virtual void SetChannelLayout(ChannelLayout layout) = 0;
    virtual ChannelLayout GetChannelLayout() const = 0;
    // Sets TAG_BLOCK_ALIGNMENT.
    virtual void SetBlockAlignment(int alignment) = 0;

    static inline const std::string TAG_SAMPLE_RATE = "sample_rate";
    static inline const std::string TAG_BITS_PER_SAMPLE = "bits_per_sample";
    static inline const std::string TAG_FRAME_SIZE = "frame_size";
    static inline const std::string TAG_INITIAL_PADDING = "initial_padding";
    static inline const std::string TAG_AAC_PROFILE_MAIN = "main";
    static inline const std::string TAG_AAC_PROFILE_LOW = "low";
    static inline const std::string TAG_AAC_PROFILE_SSR = "ssr";
    static inline const std::string TAG_AAC_PROFILE_LTP = "ltp";
    static inline const std::string TAG_AAC_PROFILE_HE = "he";
    static inline const std::string TAG_AAC_PROFILE_HE_V2 = "he_v2";
    static inline const std::string TAG_AAC_PROFILE_LD = "ld";
    static inline const std::string TAG_AAC_PROFILE_ELD = "eld";
    // Written by the setters above.
    static inline const std::string TAG_SAMPLE_FORMAT = "sample_format";
    static inline const std::string TAG_CHANNEL_LAYOUT = "channel_layout";
    static inline const std::string TAG_CHANNELS = "channels";
    static inline const std::string TAG_BLOCK_ALIGNMENT = "block_alignment";
};

class IFormatCodecSubtitle : public virtual IFormatCodec {
public:
    static SP<IFormatCodecSubtitle> Create();

    static inline const std::string TAG_STREAM_TIMEBASE = "stream_timebase";
    static inline const std::string TAG_CHARSET_ENCODING = "charset_encoding";
    static inline const std::string TAG_DVB_WIDTH = "dvb_width";
    static inline const std::string TAG_DVB_HEIGHT = "dvb_height";
};

// The container format names a host registers parser creators for.
std::vector<std::string> GetFormatList();
// Lower-case extensions (without the dot) of the containers in a GROUP_*; empty for an
// unknown group.
std::vector<std::string> GetSupportedFormatExtensions(const std::string& group);
// True for libavformat demuxers that read single pictures or picture sequences.
bool IsImageContainer(const std::string& formatName);
// A plausible bitrate (bits per second) for a video stream with no declared rate:
// bits per pixel per codec times pixels per second (an fps that is not positive counts
// as 25). `maxBitrate` caps the result (pass -1, 0, or 0xFFFFFFFF, for no cap).
int64_t GetDefaultVideoBitrate(const std::string& codecTextId, unsigned width, unsigned height,
                               double fps, int64_t maxBitrate);

}  // namespace Quilex::Conf

#pragma GCC visibility pop
