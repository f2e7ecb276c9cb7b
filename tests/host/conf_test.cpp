// Format descriptions over property trees, channel-layout records, extension lists and
// the default video bitrate.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"

using namespace Quilex;
using namespace Quilex::Conf;
using Core::Property;
using Rational = Property::Rational;

namespace {

struct CodecKind {
    const char* name;
    std::function<SP<IFormatCodec>()> create;
    MediaType type;
};

// The list is built on the first call, not at program start, so it does not depend on the order in
// which static objects of different source files are initialised.
const std::vector<CodecKind>& CodecKinds() {
    static const std::vector<CodecKind> kinds{
        {"undefined", [] { return IFormatCodec::CreateUndefined(); }, MEDIA_TYPE_UNKNOWN},
        {"video", [] { return SP<IFormatCodec>(IFormatCodecVideo::Create()); }, MEDIA_TYPE_VIDEO},
        {"audio", [] { return SP<IFormatCodec>(IFormatCodecAudio::Create()); }, MEDIA_TYPE_AUDIO},
        {"subtitle", [] { return SP<IFormatCodec>(IFormatCodecSubtitle::Create()); },
         MEDIA_TYPE_SUBTITLE},
    };
    return kinds;
}

}  // namespace

TEST(FormatCodec, EveryKindWritesTheCommonKeysIntoItsTree) {
    for (const CodecKind& kind : CodecKinds()) {
        SCOPED_TRACE(kind.name);
        SP<IFormatCodec> codec = kind.create();
        EXPECT_EQ(codec->GetMediaType(), kind.type);
        EXPECT_EQ(codec->IsUndefined(), kind.type == MEDIA_TYPE_UNKNOWN);

        codec->SetCodecID("h264");
        codec->SetLanguage("rus");
        // The property arrives with a name of its own, but SetStreamMetadata files it under
        // "stream_metadata"; the GetName check below proves that the child is renamed. The titles
        // hold a slash, once with a backslash before it, and must come back character for
        // character.
        Property streamMetadata("ignored name");
        streamMetadata.SetChildT("title", std::string("A\\/B"));
        codec->SetStreamMetadata(streamMetadata);
        Property metadata;
        metadata.SetChildT("title", std::string("A/B"));
        codec->SetMetadata(metadata);

        const Property& tree = codec->Properties();
        EXPECT_EQ(tree["codec_id"].GetString(), "h264");
        EXPECT_EQ(tree["language"].GetString(), "rus");
        EXPECT_EQ(tree["stream_metadata"]["title"].GetString(), "A\\/B");
        EXPECT_EQ(tree["stream_metadata"].GetName(), "stream_metadata");
        EXPECT_EQ(tree["metadata"]["title"].GetString(), "A/B");
    }
}

TEST(FormatCodec, ExtradataIsKeptWithItsSizeAndReleasedWithTheDescription) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    SP<IBlob> blob = BlobFF::Create(bytes, sizeof bytes);
    ASSERT_TRUE(blob);
    {
        // The counts trace ownership: the test holds one reference and the description adds a
        // second. Passing nullptr gives that one back and resets the size key to 0.
        SP<IFormatCodecVideo> video = IFormatCodecVideo::Create();
        video->SetExtradata(blob);
        EXPECT_EQ(blob->GetRefCount(), 2);
        EXPECT_EQ(video->GetExtradata().get(), blob.get());
        EXPECT_EQ(video->Properties()[IFormatCodec::TAG_EXTRADATA_SIZE].GetInt(), 5);

        video->SetExtradata(nullptr);
        EXPECT_EQ(blob->GetRefCount(), 1);
        EXPECT_EQ(video->Properties()[IFormatCodec::TAG_EXTRADATA_SIZE].GetInt(), 0);
        // The blob is attached again so that the closing brace destroys a description that still
        // holds it, and the last count shows that its destruction releases the reference.
        video->SetExtradata(blob);
    }
    EXPECT_EQ(blob->GetRefCount(), 1);
}

TEST(Format, MetadataAndWholeTreeReplaceRatherThanAccumulate) {
    SP<IFormatFile> file = IFormatFile::Create();
    Property first;
    first.SetChildT("artist", std::string("old"));
    file->SetMetadata(first);
    Property second;
    second.SetChildT("title", std::string("new"));
    file->SetMetadata(second);
    file->SetQuilexSpecificMetadata("<xml/>");

    Property tree = file->GetProperties();
    // The two children are "metadata" and "quilex_specific_metadata": the second SetMetadata took
    // the place of the first, and a new file description brings no keys of its own.
    EXPECT_EQ(tree.GetChildren().size(), 2u);
    EXPECT_FALSE(tree["metadata"].ChildExists("artist"));
    EXPECT_EQ(tree["metadata"]["title"].GetString(), "new");
    EXPECT_EQ(tree["quilex_specific_metadata"].GetString(), "<xml/>");

    // GetProperties is a copy; SetProperties is the way back in.
    tree.SetChildT(IFormatFile::TAG_CONTAINER, std::string("mp4"));
    EXPECT_FALSE(file->Properties().ChildExists(IFormatFile::TAG_CONTAINER));
    file->SetProperties(tree);
    EXPECT_EQ(file->Properties()[IFormatFile::TAG_CONTAINER].GetString(), "mp4");
    EXPECT_EQ(file->GetProperties(), tree);
}

TEST(FormatCodecVideo, FrameRateIsAReducedRational) {
    struct Case {
        unsigned num, den;
        Rational expected;
    };
    // 50/2 reduces to 25/1. A zero denominator has to be caught before the rational is built, as
    // boost::rational throws on it; the result is then 0/1, the same value a rate of 0 gives.
    for (const Case c : {Case{30000, 1001, {30000, 1001}}, Case{50, 2, {25, 1}},
                         Case{25, 0, {0, 1}}, Case{0, 1, {0, 1}}}) {
        SP<IFormatCodecVideo> video = IFormatCodecVideo::Create();
        video->SetFrameRate(c.num, c.den);
        EXPECT_EQ(video->Properties()[IFormatCodecVideo::TAG_FPS].GetRatio(), c.expected)
            << c.num << "/" << c.den;
    }
}

TEST(FormatCodecVideo, PictureSizeAndAspects) {
    struct Case {
        unsigned width, height, aspectNum, aspectDen;
        Rational pixel, display;
    };
    // The display aspect is width times the pixel numerator over height times the pixel
    // denominator, reduced: 720 * 16 / (576 * 15) = 11520 / 8640 = 4/3. A pixel aspect with a zero
    // denominator counts as 1/1. With a height of 0 there is no quotient, so the display aspect is
    // 0/1 while the pixel aspect stays.
    const Case cases[] = {
        {720, 576, 16, 15, {16, 15}, {4, 3}},   // PAL 4:3
        {720, 576, 64, 45, {64, 45}, {16, 9}},  // PAL 16:9
        {1920, 1080, 0, 0, {1, 1}, {16, 9}},    // unknown aspect: square pixels
        {1920, 1080, 1, 0, {1, 1}, {16, 9}},
        {640, 0, 1, 1, {1, 1}, {0, 1}},  // no height: no display aspect
    };
    for (const Case& c : cases) {
        SP<IFormatCodecVideo> video = IFormatCodecVideo::Create();
        video->InitByPixelAspect(c.width, c.height, c.aspectNum, c.aspectDen);
        const Property& tree = video->Properties();
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(tree[IFormatCodecVideo::TAG_WIDTH].GetInt(), c.width);
        EXPECT_EQ(tree[IFormatCodecVideo::TAG_HEIGHT].GetInt(), c.height);
        EXPECT_EQ(tree[IFormatCodecVideo::TAG_PIXEL_ASPECT].GetRatio(), c.pixel);
        EXPECT_EQ(tree[IFormatCodecVideo::TAG_DISPLAY_ASPECT].GetRatio(), c.display);
    }
}

TEST(FormatCodecVideo, DisplayAspectOfExtremeValuesDoesNotOverflow) {
    // (2^32-1)^2 does not fit a signed 64-bit numerator.
    constexpr unsigned LARGEST = 0xFFFFFFFFu;
    // The value is about 9.22e18, just under the signed 64-bit limit, but its numerator before the
    // division by 2 is odd and about 1.84e19, so the exact fraction cannot be reduced to fit. The
    // stored ratio is an approximation, hence the comparison with a relative error of 1e-9.
    const double exact = double{LARGEST} * LARGEST / 2;
    SP<IFormatCodecVideo> video = IFormatCodecVideo::Create();
    video->InitByPixelAspect(LARGEST, 1, LARGEST, 2);
    const Rational halved = video->Properties()[IFormatCodecVideo::TAG_DISPLAY_ASPECT].GetRatio();
    EXPECT_NEAR(boost::rational_cast<double>(halved) / exact, 1.0, 1e-9);

    // Without the halving the value itself is past the largest int64_t, so it is clamped to that
    // number over 1 instead of wrapping to a negative or small one.
    video->InitByPixelAspect(LARGEST, 1, LARGEST, 1);
    const Rational saturated =
        video->Properties()[IFormatCodecVideo::TAG_DISPLAY_ASPECT].GetRatio();
    EXPECT_EQ(saturated, Rational(std::numeric_limits<int64_t>::max(), 1));
}

TEST(FormatCodecVideo, PixelFormatAndSphericalInfo) {
    SP<IFormatCodecVideo> video = IFormatCodecVideo::Create();
    EXPECT_EQ(video->GetPixelFormat(), PixFmt::UNKNOWN);
    video->SetPixelFormat(PixFmt::YUV420P10LE);
    EXPECT_EQ(video->GetPixelFormat(), PixFmt::YUV420P10LE);
    EXPECT_EQ(video->Properties()[IFormatCodecVideo::TAG_PIXEL_FORMAT].GetInt(),
              static_cast<int64_t>(PixFmt::YUV420P10LE));

    // The angles are kept as the integers passed in, with no scaling: 90 * 65536 is stored as
    // 5898240, and the negative pitch keeps its sign.
    video->SetSphericalInfo({90 * 65536, -45 * 65536, 0});
    const Property& spherical = video->Properties()[IFormatCodecVideo::TAG_SPHERICAL];
    EXPECT_EQ(spherical["yaw"].GetInt(), 90 * 65536);
    EXPECT_EQ(spherical["pitch"].GetInt(), -45 * 65536);
    EXPECT_EQ(spherical["roll"].GetInt(), 0);
}

TEST(FormatCodecAudio, ChannelLayoutCarriesItsChannelCount) {
    SP<IFormatCodecAudio> audio = IFormatCodecAudio::Create();
    audio->SetChannelLayout(ChannelLayout::LAYOUT_5POINT1);
    EXPECT_EQ(audio->GetChannelLayout(), ChannelLayout::LAYOUT_5POINT1);
    // The tree stores the enum's number, here 12, so renumbering ChannelLayout would change the
    // meaning of trees written before. The channel count of 6 is derived from the layout by the
    // same call.
    EXPECT_EQ(audio->Properties()[IFormatCodecAudio::TAG_CHANNEL_LAYOUT].GetInt(), 12);
    EXPECT_EQ(audio->Properties()[IFormatCodecAudio::TAG_CHANNELS].GetInt(), 6);

    // An unknown layout has no count to tell and must not erase the one already known.
    audio->Properties().SetChildT(IFormatCodecAudio::TAG_CHANNELS, int64_t{10});
    audio->SetChannelLayout(ChannelLayout::UNKNOWN);
    EXPECT_EQ(audio->GetChannelLayout(), ChannelLayout::UNKNOWN);
    EXPECT_EQ(audio->Properties()[IFormatCodecAudio::TAG_CHANNELS].GetInt(), 10);

    audio->SetSampleFormat(SampleFormats::FLTP);
    audio->SetBlockAlignment(4);
    EXPECT_EQ(audio->Properties()[IFormatCodecAudio::TAG_SAMPLE_FORMAT].GetInt(),
              static_cast<int64_t>(SampleFormats::FLTP));
    EXPECT_EQ(audio->Properties()[IFormatCodecAudio::TAG_BLOCK_ALIGNMENT].GetInt(), 4);
}

TEST(FormatKeys, KeysOfOneTreeNeverCollide) {
    // A stream description holds the keys of IFormatCodec and of its own kind side by side.
    // clang-format off
    const std::vector<std::string> codecKeys{
        IFormat::TAG_METADATA, IFormatCodec::TAG_CODEC_ID, IFormatCodec::TAG_FOURCC,
        IFormatCodec::TAG_BITRATE, IFormatCodec::TAG_BITRATE_MODE, IFormatCodec::TAG_LOSSLESS,
        IFormatCodec::TAG_LANGUAGE, IFormatCodec::TAG_STREAM_ID, IFormatCodec::TAG_MAIN_STREAM,
        IFormatCodec::TAG_DEFAULT_STREAM, IFormatCodec::TAG_GLOBAL_HEADER,
        IFormatCodec::TAG_CONTAINER_NAME, IFormatCodec::TAG_ORIGINAL_DURATION,
        IFormatCodec::TAG_STREAM_METADATA, IFormatCodec::TAG_CODEC_OPTIONS_ENCODE,
        IFormatCodec::TAG_CODEC_OPTIONS_ANALYZE, IFormatCodec::TAG_PRESET,
        IFormatCodec::TAG_PROFILE, IFormatCodec::TAG_QUALITY, IFormatCodec::TAG_THREAD_NUMBER,
        IFormatCodec::TAG_MULTIPASS_ENCODING, IFormatCodec::TAG_EXTRADATA_SIZE,
        IFormatCodecVideo::TAG_FPS, IFormatCodecVideo::TAG_ROTATION,
        IFormatCodecVideo::TAG_COVER_FLAG, IFormatCodecVideo::TAG_IMAGE_FLAG,
        IFormatCodecVideo::TAG_COLOR_RANGE, IFormatCodecVideo::TAG_BITS_PER_PIXEL,
        IFormatCodecVideo::TAG_INTERLACE_FLAG, IFormatCodecVideo::TAG_X264_TUNE,
        IFormatCodecVideo::TAG_WIDTH, IFormatCodecVideo::TAG_HEIGHT,
        IFormatCodecVideo::TAG_PIXEL_ASPECT, IFormatCodecVideo::TAG_DISPLAY_ASPECT,
        IFormatCodecVideo::TAG_PIXEL_FORMAT, IFormatCodecVideo::TAG_SPHERICAL,
        IFormatCodecAudio::TAG_SAMPLE_RATE, IFormatCodecAudio::TAG_BITS_PER_SAMPLE,
        IFormatCodecAudio::TAG_FRAME_SIZE, IFormatCodecAudio::TAG_INITIAL_PADDING,
        IFormatCodecAudio::TAG_SAMPLE_FORMAT, IFormatCodecAudio::TAG_CHANNEL_LAYOUT,
        IFormatCodecAudio::TAG_CHANNELS, IFormatCodecAudio::TAG_BLOCK_ALIGNMENT,
        IFormatCodecSubtitle::TAG_STREAM_TIMEBASE, IFormatCodecSubtitle::TAG_CHARSET_ENCODING,
        IFormatCodecSubtitle::TAG_DVB_WIDTH, IFormatCodecSubtitle::TAG_DVB_HEIGHT,
    };
    const std::vector<std::string> fileKeys{
        IFormat::TAG_METADATA, IFormatFile::TAG_TITLE, IFormatFile::TAG_ARTIST,
        IFormatFile::TAG_ALBUM, IFormatFile::TAG_ALBUM_ARTIST, IFormatFile::TAG_COMMENT,
        IFormatFile::TAG_COMPOSER, IFormatFile::TAG_COPYRIGHT, IFormatFile::TAG_CREATION_TIME,
        IFormatFile::TAG_DATE, IFormatFile::TAG_DISC, IFormatFile::TAG_ENCODER,
        IFormatFile::TAG_ENCODED_BY, IFormatFile::TAG_ENCRYPTION, IFormatFile::TAG_GENRE,
        IFormatFile::TAG_PERFORMER, IFormatFile::TAG_PUBLISHER, IFormatFile::TAG_TRACK,
        IFormatFile::TAG_SERVICE_NAME, IFormatFile::TAG_SERVICE_PROVIDER,
        IFormatFile::TAG_VARIANT_BITRATE, IFormatFile::TAG_FILENAME,
        IFormatFile::TAG_FILE_EXTENSION, IFormatFile::TAG_YEAR, IFormatFile::TAG_CONTAINER,
        IFormatFile::TAG_FORMAT_FILE_SIZE, IFormatFile::TAG_QUILEX_SPECIFIC_METADATA,
    };
    // clang-format on
    for (const auto* keys : {&codecKeys, &fileKeys}) {
        // A set drops duplicates, so a smaller size means that two tags share a spelling and would
        // land on one child of the tree. The lists are checked apart because IFormat::TAG_METADATA
        // belongs in both. They are filled by hand: a new tag is covered once it is added above.
        const std::set<std::string> distinct(keys->begin(), keys->end());
        EXPECT_EQ(distinct.size(), keys->size());
    }
}

TEST(LayoutRecord, ChannelCountsGetTheLayoutFFmpegDefaultsTo) {
    for (int channels : {1, 2, 3, 4, 5, 6, 7, 8}) {
        // The expected masks come from the linked libavutil, so a change in its defaults for one
        // to eight channels shows up here. For these counts the default is a native-order layout,
        // which makes u.mask the valid union member.
        AVChannelLayout expected{};
        av_channel_layout_default(&expected, channels);
        const LayoutRecord& record = LayoutRecord::Find(channels);
        EXPECT_EQ(record.channels, channels);
        EXPECT_EQ(record.ffmpegMask, expected.u.mask) << channels << " channels";
    }
    // Sixteen channels stay hexadecagonal, libavutil's default before FFmpeg 8 (which made
    // it 9.1.6): a layout every FFmpeg names, so the description does not change with it.
    EXPECT_EQ(LayoutRecord::Find(16).layout, ChannelLayout::HEXADECAGONAL);
    EXPECT_EQ(LayoutRecord::Find(16).ffmpegMask, AV_CH_LAYOUT_HEXADECAGONAL);
    EXPECT_EQ(LayoutRecord::Find(2).layout, ChannelLayout::STEREO);
    // A count without a record, zero and negative ones included, yields a reference to the unknown
    // record, so callers have no null to test for but do have to look at layout.
    for (int channels : {0, -1, 9, 12, 17}) {
        EXPECT_EQ(LayoutRecord::Find(channels).layout, ChannelLayout::UNKNOWN) << channels;
    }
}

TEST(LayoutRecord, EveryRecordAgreesWithItsFFmpegMask) {
    std::set<uint64_t> masks;
    for (const LayoutRecord& record : LayoutRecord::All()) {
        SCOPED_TRACE(record.name);
        // Comparing addresses shows that Find returns the table's own entry, and that no two
        // records share a layout value, since the search could return just one of them.
        EXPECT_EQ(&LayoutRecord::Find(record.layout), &record);
        EXPECT_TRUE(masks.insert(record.ffmpegMask).second) << "mask used twice";
        EXPECT_EQ(std::popcount(record.ffmpegMask), record.channels);
        // The unknown record has no layout for FFmpeg to describe, so it leaves here, after its
        // mask and channel count have been compared.
        if (record.layout == ChannelLayout::UNKNOWN) {
            continue;
        }
        AVChannelLayout layout{};
        ASSERT_EQ(av_channel_layout_from_mask(&layout, record.ffmpegMask), 0);
        char name[64];
        av_channel_layout_describe(&layout, name, sizeof name);
        EXPECT_STREQ(name, record.name);
    }
    // The numeric values are pinned because descriptions keep layouts as integers. A value outside
    // the enum, such as 99, falls back to the unknown record.
    EXPECT_EQ(static_cast<int>(ChannelLayout::STEREO), 2);
    EXPECT_EQ(static_cast<int>(ChannelLayout::STEREO_DOWNMIX), 28);
    EXPECT_EQ(LayoutRecord::Find(ChannelLayout::STEREO_DOWNMIX).channels, 2);
    EXPECT_EQ(LayoutRecord::Find(static_cast<ChannelLayout>(99)).layout, ChannelLayout::UNKNOWN);
}

TEST(FormatLists, ExtensionGroupsAreBareLowerCaseAndDistinct) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> groups{
        {IFormatFile::GROUP_ALL_VIDEO,
         {"mp4", "mkv", "avi", "mpg", "ps", "vob", "vro", "dat", "ts", "flv"}},
        {IFormatFile::GROUP_ALL_AUDIO, {"mp3", "aac", "m4a", "m4p", "wav", "flac", "ogg", "opus"}},
        {IFormatFile::GROUP_ALL_SUBTITLES, {"srt", "ass", "ssa", "vtt", "smi", "sub"}},
        {IFormatFile::GROUP_FF_IMAGES, {"jpg", "png", "bmp", "gif", "apng", "pix", "tiff"}},
        {IFormatFile::GROUP_OTHER, {"swf", "dav"}},
    };
    // This set gathers extensions over the groups, so one repeated in another group fails just
    // like one repeated within its own. After the loop it also serves to check that the playlist
    // extensions are in none of them.
    std::set<std::string> all;
    for (const auto& [group, expected] : groups) {
        SCOPED_TRACE(group);
        const std::vector<std::string> list = GetSupportedFormatExtensions(group);
        for (const std::string& ext : list) {
            EXPECT_FALSE(ext.empty());
            EXPECT_EQ(ext.find('.'), std::string::npos) << ext;
            EXPECT_TRUE(std::none_of(ext.begin(), ext.end(), [](unsigned char c) {
                return std::isupper(c);
            })) << ext;
            EXPECT_TRUE(all.insert(ext).second) << ext << " listed twice";
        }
        for (const std::string& ext : expected) {
            EXPECT_NE(std::find(list.begin(), list.end(), ext), list.end()) << ext;
        }
    }
    EXPECT_TRUE(GetSupportedFormatExtensions("no such group").empty());
    // Playlists make libavformat open whatever they name: never accepted.
    for (const char* ext : {"m3u8", "mpd", "ffconcat", "sdp", "txt"}) {
        EXPECT_EQ(all.count(ext), 0u) << ext;
    }
}

TEST(FormatLists, FormatListHoldsEveryReportedFormatNameOnce) {
    const std::vector<std::string> list = GetFormatList();
    const std::set<std::string> distinct(list.begin(), list.end());
    // The equal sizes prove that there are no duplicates; the counts below only prove presence, as
    // a set cannot hold a name twice.
    EXPECT_EQ(distinct.size(), list.size());
    for (const std::string& name :
         {IFormatFile::FORMAT_MP4, IFormatFile::FORMAT_MOV, IFormatFile::FORMAT_3GP,
          IFormatFile::FORMAT_3G2, IFormatFile::FORMAT_AAC, IFormatFile::FORMAT_SAMI,
          IFormatFile::FORMAT_WEBM, IFormatFile::FORMAT_MATROSKA, IFormatFile::FORMAT_MPEG1VIDEO}) {
        EXPECT_EQ(distinct.count(name), 1u) << name;
    }
}

TEST(FormatLists, ImageContainersAreTheStillPictureDemuxers) {
    struct Case {
        const char* name;
        bool image;
    };
    // "mov,mp4,m4a,3gp,3g2,mj2" is a single demuxer name in FFmpeg, not a list to be split here.
    // Formats that can hold moving pictures, such as gif, apng and mjpeg, are not image
    // containers, and neither is an empty name.
    for (const Case c : {Case{"image2", true}, Case{"image2pipe", true}, Case{"png_pipe", true},
                         Case{"jpeg_pipe", true}, Case{"alias_pix", true}, Case{"ico", true},
                         Case{"gif", false}, Case{"apng", false}, Case{"mjpeg", false},
                         Case{"mov,mp4,m4a,3gp,3g2,mj2", false}, Case{"", false}}) {
        EXPECT_EQ(IsImageContainer(c.name), c.image) << c.name;
    }
    // Every image demuxer of this FFmpeg build that reads one picture per file.
    void* it = nullptr;
    while (const AVInputFormat* format = av_demuxer_iterate(&it)) {
        const std::string name = format->name;
        // The length test has to come first: for a name shorter than five characters size() - 5
        // would wrap round to a huge offset and compare would throw std::out_of_range.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0) {
            EXPECT_TRUE(IsImageContainer(name)) << name;
        }
    }
}

TEST(DefaultVideoBitrate, IsBitsPerPixelTimesPixelRate) {
    // 1920 * 1080 * 30 is 62208000 pixels per second, which at 0.1 bit each makes 6220800. The
    // rate is linear in both factors: 60 frames double it, and halving width and height divides it
    // by four. The last argument, -1, means no cap.
    const int64_t h264 = GetDefaultVideoBitrate("h264", 1920, 1080, 30.0, -1);
    EXPECT_EQ(h264, 6220800);  // 0.1 bit per pixel
    EXPECT_EQ(GetDefaultVideoBitrate("H264", 1920, 1080, 30.0, -1), h264);
    EXPECT_EQ(GetDefaultVideoBitrate("h264", 1920, 1080, 60.0, -1), 2 * h264);
    EXPECT_EQ(GetDefaultVideoBitrate("h264", 960, 540, 30.0, -1) * 4, h264);
    // An unknown or absent frame rate counts as 25 frames per second.
    for (double fps : {0.0, -1.0, std::nan("")}) {
        // NaN compares false with every number, so a test such as fps <= 0 alone would let it
        // through into the multiplication.
        EXPECT_EQ(GetDefaultVideoBitrate("h264", 1920, 1080, fps, -1),
                  GetDefaultVideoBitrate("h264", 1920, 1080, 25.0, -1));
    }
    EXPECT_EQ(GetDefaultVideoBitrate("h264", 0, 1080, 30.0, -1), 0);
    // A DVD's MPEG-2 lands in the range real discs use.
    const int64_t dvd = GetDefaultVideoBitrate("mpeg2video", 720, 576, 25.0, -1);
    EXPECT_GT(dvd, 3000000);
    EXPECT_LT(dvd, 9800000);
}

TEST(DefaultVideoBitrate, NewerCodecsNeedFewerBits) {
    const std::vector<std::string> order{"av1",        "hevc",  "h264",   "mpeg4",
                                         "mpeg2video", "mjpeg", "prores", "rawvideo"};
    // Comparing neighbours is enough, because a strict order carries over to the whole list. The
    // list runs from the lowest rate to uncompressed video, so a codec added to it must go in at
    // its place.
    for (size_t i = 1; i < order.size(); ++i) {
        EXPECT_LT(GetDefaultVideoBitrate(order[i - 1], 1280, 720, 25.0, -1),
                  GetDefaultVideoBitrate(order[i], 1280, 720, 25.0, -1))
            << order[i - 1] << " < " << order[i];
    }
    // A codec name without a known rate still gets a positive default, unlike a picture without
    // pixels, which gives 0.
    EXPECT_GT(GetDefaultVideoBitrate("some_new_codec", 1280, 720, 25.0, -1), 0);
}

TEST(DefaultVideoBitrate, CapAppliesUnlessMarkedAbsent) {
    const int64_t free = GetDefaultVideoBitrate("rawvideo", 3840, 2160, 60.0, -1);
    // Taken as a real cap, 0xFFFFFFFF would cut the result to 4294967295. The uncapped rate has to
    // lie above that number, or the next check could not tell a marker from a limit.
    EXPECT_GT(free, int64_t{0xFFFFFFFF});  // ~8 Gb/s, above the 32-bit "no cap" marker
    EXPECT_EQ(GetDefaultVideoBitrate("rawvideo", 3840, 2160, 60.0, 0xFFFFFFFF), free);
    EXPECT_EQ(GetDefaultVideoBitrate("rawvideo", 3840, 2160, 60.0, 0), free);
    EXPECT_EQ(GetDefaultVideoBitrate("rawvideo", 3840, 2160, 60.0, 1000000), 1000000);
    // 64 * 48 * 10 * 0.1 = 3072 lies below the cap, which limits a rate but does not raise it.
    EXPECT_EQ(GetDefaultVideoBitrate("h264", 64, 48, 10.0, 1000000), 3072);
}
