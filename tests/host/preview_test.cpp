// The preview path: a parser shared through a demuxer queue, raw streams, the libavcodec
// decoder, the yadif deinterlacer and the deinterlace settings.
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Host/Pipeline/CodecFactoryFF.h"
#include "Host/Pipeline/DemuxerQueue.h"
#include "Host/Pipeline/FilterFactoryFF.h"
#include "Host/Pipeline/IParser.h"
#include "Host/Pipeline/SettingsDeinterlace.h"
#include "Host/Pipeline/StreamReader.h"
#include "support/Raised.h"
#include "support/TestMedia.h"

using namespace Quilex;
using namespace Quilex::Proc;

namespace {

// A plain libavformat parser: just what the preview path asks of an IParser. Its seek
// always goes back to the start, so that what a seek lands on is known exactly.
class FileParser : public RefCounted<IParser> {
public:
    // A failed open leaves m_context null instead of throwing. The other methods use the context
    // unchecked, so IsOpen has to be asked first, as OpenParser does.
    explicit FileParser(const std::string& path) {
        AVFormatContext* context = nullptr;
        if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) == 0) {
            m_context.reset(context);
            avformat_find_stream_info(context, nullptr);
        }
    }
    bool IsOpen() const { return m_context != nullptr; }

    // libavformat gives the duration in AV_TIME_BASE units, which are microseconds, so it needs no
    // conversion.
    avTime GetDuration() const override { return m_context->duration; }
    avTime GetStreamDuration(Index) const override { return m_context->duration; }
    uint64_t GetSize() const override { return avio_size(m_context->pb); }
    SP<const Conf::IFormatFile> GetFormatFile() const override { return nullptr; }
    uint32_t GetStreamCount() const override { return m_context->nb_streams; }
    MediaType GetStreamType(Index i) const override {
        switch (m_context->streams[i]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                return MEDIA_TYPE_VIDEO;
            case AVMEDIA_TYPE_AUDIO:
                return MEDIA_TYPE_AUDIO;
            default:
                return MEDIA_TYPE_UNKNOWN;
        }
    }
    SP<const Conf::IFormatCodec> GetStreamExtInfo(Index i) const override {
        const AVCodecParameters* par = m_context->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            SP<Conf::IFormatCodecVideo> video = Conf::IFormatCodecVideo::Create();
            video->SetCodecID(avcodec_get_name(par->codec_id));
            video->InitByPixelAspect(par->width, par->height, 1, 1);
            return video;
        }
        // Whatever is not video is described as audio, so callers should check GetStreamType
        // before relying on this.
        SP<Conf::IFormatCodecAudio> audio = Conf::IFormatCodecAudio::Create();
        audio->SetCodecID(avcodec_get_name(par->codec_id));
        return audio;
    }
    Index GetSeekStream() override { return 0; }
    Core::Property GetStatistic() const override { return Core::Property(); }
    void Seek(Index, avTime time) override {
        ++seeks;
        (void)time;
        // With the byte flag the three zeros are file offsets, not times: the only acceptable
        // target is the first byte. Whoever seeks to a later time must skip the pictures before
        // it.
        avformat_seek_file(m_context.get(), -1, 0, 0, 0, AVSEEK_FLAG_BYTE);
    }
    SP<IDataPacket> Read() override {
        FF::PacketPtr packet(av_packet_alloc());
        if (av_read_frame(m_context.get(), packet.get()) < 0) {
            return nullptr;
        }
        const AVRational tb = m_context->streams[packet->stream_index]->time_base;
        // Converts stream ticks to microseconds: at 1/90000 s, 3600 ticks become 40000.
        // AV_NOPTS_VALUE is a marker and not a time, so it must pass unscaled.
        const auto us = [tb](int64_t t) {
            return t == AV_NOPTS_VALUE ? t : av_rescale_q(t, tb, AV_TIME_BASE_Q);
        };
        const MediaType type = GetStreamType(packet->stream_index);
        // Taken before the packet is released below. Arguments are evaluated in no fixed order, so
        // reading the packet in the same call as release() could go through a null pointer.
        const avTime pts = us(packet->pts), dts = us(packet->dts), duration = us(packet->duration);
        return DataPacketFF::Create(packet.release(), type, pts, dts, duration);
    }

    // Lets a test tell whether a seek on the queue reached the parser.
    int seeks = 0;

private:
    FF::InputContextPtr m_context;
};

// Null covers both a medium that could not be provided and one that did not open, so callers check
// a single result.
SP<FileParser> OpenParser(const std::string& name) {
    const std::string path = test::GeneratedMedia(name);
    if (path.empty()) {
        return nullptr;
    }
    SP<FileParser> parser = MakeRef<FileParser>(path);
    return parser->IsOpen() ? parser : nullptr;
}

Index FirstStreamOf(IParser& parser, MediaType type) {
    for (Index i = 0; i < parser.GetStreamCount(); ++i) {
        if (parser.GetStreamType(i) == type) {
            return i;
        }
    }
    // Marks the test as failed but doesn't stop it, since a helper that returns a value can't use
    // a fatal assertion. Index 0 merely lets the caller go on.
    ADD_FAILURE() << "no stream of type " << type;
    return 0;
}

bool SamePicture(const IVideoFrame& a, const IVideoFrame& b) {
    const AVFrame* x = a.GetAVFrame();
    const AVFrame* y = b.GetAVFrame();
    if (x->width != y->width || x->height != y->height || x->format != y->format) {
        return false;
    }
    // Expects 8-bit planar 4:2:0: a full luma plane and two chroma planes of half the width and
    // height, rounded up. For 352x288 the chroma planes are 176x144.
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? x->height : (x->height + 1) / 2;
        const int bytes = plane == 0 ? x->width : (x->width + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            // Compared row by row because linesize may include padding, whose size and content can
            // differ between equal pictures.
            if (std::memcmp(x->data[plane] + row * x->linesize[plane],
                            y->data[plane] + row * y->linesize[plane], bytes) != 0) {
                return false;
            }
        }
    }
    return true;
}

std::vector<SP<IVideoFrame>> ReadAll(IStreamVideo& stream) {
    std::vector<SP<IVideoFrame>> frames;
    while (SP<IVideoFrame> frame = stream.ReadFrame()) {
        frames.push_back(frame);
    }
    return frames;
}

class OtherSettings : public Settings {
public:
    // The address of this member identifies the class, and its value has no meaning.
    static inline const char CLASS_ID = 0;
    ClassId GetClassId() const override { return &CLASS_ID; }
    std::unique_ptr<Settings> Clone() const override { return std::make_unique<OtherSettings>(); }
    bool IsEqualTo(const Settings&) const override { return true; }
};

}  // namespace

TEST(DemuxerQueue, KeepsPacketsOfEnabledStreamsOnly) {
    // Two independent parsers of one file: the first is read straight through to learn what each
    // stream holds, the second feeds the queue under test.
    const SP<FileParser> reference = OpenParser("dvdnav_a.mpg");
    const SP<FileParser> parser = OpenParser("dvdnav_a.mpg");
    ASSERT_TRUE(reference && parser);
    // Video, audio and the DVD NAV data of a DVD program stream.
    ASSERT_EQ(parser->GetStreamCount(), 3u);
    std::vector<std::vector<avTime>> expected(3);
    while (SP<IDataPacket> packet = reference->Read()) {
        expected[packet->GetStreamIndex()].push_back(packet->GetDts());
    }

    const Index video = FirstStreamOf(*parser, MEDIA_TYPE_VIDEO);
    const Index audio = FirstStreamOf(*parser, MEDIA_TYPE_AUDIO);
    const SP<DemuxerQueue> queue = DemuxerQueue::Create(parser);
    // Audio is left out on purpose: a stream can be read without being enabled, but then packets
    // passed over while reading another stream are not kept for it.
    queue->EnableStream(video);
    // All audio first: every video packet read on the way waits in its queue, in order.
    const Index nav = 3 - video - audio;
    std::vector<std::vector<avTime>> got(3);
    expected[nav].clear();  // not enabled: its packets were dropped while audio was read
    // Reading audio to its end takes the parser to the end of the file. Video must then come
    // wholly from the queue, and the third stream has nothing left. The three indices 0, 1 and 2
    // add up to 3, which is how the third one is found.
    for (const Index stream : {audio, video, nav}) {
        while (SP<IDataPacket> packet = queue->ReadPacket(stream)) {
            EXPECT_EQ(packet->GetStreamIndex(), stream);
            got[stream].push_back(packet->GetDts());
        }
    }
    EXPECT_EQ(got, expected);

    // A stream nobody enabled loses what is read past it.
    ASSERT_NO_THROW(queue->Seek(video, 0));
    EXPECT_EQ(parser->seeks, 1);
    // The new queue has no stream enabled. The parser is rewound directly, so reading video to the
    // end passes every audio packet and drops it.
    const SP<DemuxerQueue> fresh = DemuxerQueue::Create(parser);
    parser->Seek(0, 0);
    while (fresh->ReadPacket(video)) {
    }
    EXPECT_EQ(fresh->ReadPacket(audio), nullptr);

    // The file has three streams, so 3 is the first index out of range.
    EXPECT_THROW(queue->ReadPacket(3), Core::MethodIsNotApplicable);
    EXPECT_THROW(DemuxerQueue::Create(nullptr), Core::MethodIsNotApplicable);
}

TEST(VideoDecoder, DecodesEveryPictureAndSeeksToATime) {
    const SP<FileParser> parser = OpenParser("dvdnav_a.mpg");
    ASSERT_TRUE(parser);
    const Index video = FirstStreamOf(*parser, MEDIA_TYPE_VIDEO);
    // Packets are pulled through a chain: the decoder asks its stream, the reader's queue supplies
    // that stream's packets, and the queue reads the parser when it has none.
    const SP<StreamReader> reader = StreamReader::Create(DemuxerQueue::Create(parser));
    const SP<IStreamVideo> decoded =
        CodecFactoryFF::Create()->CreateVideoDecoder(reader->GetStream(video), "");

    const std::vector<SP<IVideoFrame>> frames = ReadAll(*decoded);
    ASSERT_EQ(frames.size(), 75u);  // 3 s at 25 fps
    EXPECT_EQ(frames[0]->GetWidth(), 352);
    EXPECT_EQ(frames[0]->GetHeight(), 288);
    for (size_t i = 1; i < frames.size(); ++i) {
        // 25 pictures a second are 40000 microseconds apart. An even step also shows that pictures
        // come out in display order with none lost.
        EXPECT_EQ(frames[i]->GetTime() - frames[i - 1]->GetTime(), 40000) << i;
    }
    // The first picture need not be at time 0, so seek targets are counted from it.
    const avTime start = frames[0]->GetTime();

    struct Case {
        avTime target;
        size_t picture;  // the picture the seek lands on
    };
    // The seek lands on the first picture at or after the target: 1500000 / 40000 is 37.5, so 38,
    // and 2960000 is exactly picture 74. A target far past the end gives the last picture instead
    // of none.
    for (const Case c : {Case{1500000, 38}, Case{0, 0}, Case{2960000, 74}, Case{40000000, 74}}) {
        decoded->Seek(start + c.target);
        const SP<IVideoFrame> frame = decoded->ReadFrame();
        ASSERT_TRUE(frame) << c.target;
        EXPECT_EQ(frame->GetTime(), frames[c.picture]->GetTime()) << c.target;
        // Comparing the pixels as well shows that decoding after the seek had its reference
        // pictures, which a correct time alone would not.
        EXPECT_TRUE(SamePicture(*frame, *frames[c.picture])) << c.target;
    }

    EXPECT_THROW(CodecFactoryFF::Create()->CreateVideoDecoder(
                     reader->GetStream(FirstStreamOf(*parser, MEDIA_TYPE_AUDIO)), ""),
                 Core::MethodIsNotApplicable);
    EXPECT_THROW(
        CodecFactoryFF::Create()->CreateVideoDecoder(reader->GetStream(video), "no-such-decoder"),
        Exception);
}

TEST(DeinterlaceFilter, FiltersOnlyInterlacedPicturesWhenAskedTo) {
    struct Case {
        const char* medium;
        SettingsDeinterlace settings;
        bool changesPictures;
    };
    // The second setting limits the filter to pictures marked as interlaced. With 1 the first clip
    // passes through unchanged and the interlaced one is filtered. With 0 even the first clip is
    // filtered.
    for (const Case& c :
         {Case{"dvdnav_a.mpg", {0, 1}, false}, Case{"preview_interlaced.mpg", {0, 1}, true},
          Case{"dvdnav_a.mpg", {0, 0}, true}}) {
        SCOPED_TRACE(std::string(c.medium) + " deint=" + std::to_string(c.settings.onlyInterlaced));
        const SP<FileParser> parser = OpenParser(c.medium);
        ASSERT_TRUE(parser);
        const Index video = FirstStreamOf(*parser, MEDIA_TYPE_VIDEO);
        const SP<StreamReader> reader = StreamReader::Create(DemuxerQueue::Create(parser));
        const SP<ICodecFactory> codecs = CodecFactoryFF::Create();
        const SP<IStreamVideo> plain = codecs->CreateVideoDecoder(reader->GetStream(video), "");
        const std::vector<SP<IVideoFrame>> decoded = ReadAll(*plain);
        // Reading the reference pictures used up the stream, so it is rewound before the filter
        // starts pulling from it.
        plain->Seek(0);

        const SP<IStreamVideoEx> filtered =
            FilterFactoryFF::Create()->CreateVideoFilter(plain, c.settings, ImplNames::DEFAULT);
        const std::vector<SP<IVideoFrame>> output = ReadAll(*filtered);
        // One picture out for each one in, which lets the two lists be compared index by index.
        ASSERT_EQ(output.size(), decoded.size());
        size_t changed = 0;
        for (size_t i = 0; i < output.size(); ++i) {
            EXPECT_EQ(output[i]->GetTime(), decoded[i]->GetTime()) << i;
            changed += !SamePicture(*output[i], *decoded[i]);
        }
        // A majority decides, so a few pictures that behave differently, in either direction,
        // don't turn the result.
        EXPECT_EQ(changed > output.size() / 2, c.changesPictures) << changed;
    }
}

TEST(DeinterlaceFilter, StepsThroughPicturesAfterASeek) {
    const SP<FileParser> parser = OpenParser("preview_interlaced.mpg");
    ASSERT_TRUE(parser);
    const SP<StreamReader> reader = StreamReader::Create(DemuxerQueue::Create(parser));
    const SP<IStreamVideo> decoded =
        CodecFactoryFF::Create()->CreateVideoDecoder(reader->GetStream(0), "");
    const SP<IStreamVideoEx> filtered =
        FilterFactoryFF::Create()->CreateVideoFilter(decoded, SettingsDeinterlace(0, 1), "");
    // Nothing is current until the first NextFrame, so GetFrame must not be used before it.
    EXPECT_EQ(filtered->GetFrame(), nullptr);
    ASSERT_TRUE(filtered->NextFrame());
    const avTime start = filtered->GetFrame()->GetTime();

    // Filled in by SeekFrame with the stream the filter reads from, here the decoder.
    SP<IStream> origin;
    // Between two pictures (25 fps): the later one, the 14th, becomes current.
    filtered->SeekFrame(start + 500000, origin);
    EXPECT_EQ(origin, SP<IStream>(decoded));
    // The seek drops the current picture and NextFrame has to fetch the new one. 500000 / 40000 is
    // 12.5, so that is index 13, at start + 520000.
    EXPECT_EQ(filtered->GetFrame(), nullptr);
    ASSERT_TRUE(filtered->NextFrame());
    EXPECT_EQ(filtered->GetFrame()->GetTime(), start + 13 * 40000);
    int left = 0;
    while (filtered->NextFrame()) {
        // The clip has 25 pictures and the 14th is already current, so 11 remain. After the last
        // one there is no current picture again.
        ++left;
    }
    EXPECT_EQ(left, 25 - 14);
    EXPECT_EQ(filtered->GetFrame(), nullptr);
}

TEST(FilterFactory, RefusesSettingsAndNamesItDoesNotKnow) {
    const SP<FileParser> parser = OpenParser("dvdnav_a.mpg");
    ASSERT_TRUE(parser);
    const SP<StreamReader> reader = StreamReader::Create(DemuxerQueue::Create(parser));
    const SP<IStreamVideo> decoded = CodecFactoryFF::Create()->CreateVideoDecoder(
        reader->GetStream(FirstStreamOf(*parser, MEDIA_TYPE_VIDEO)), "");
    const SP<IFilterFactory> filters = FilterFactoryFF::Create();
    // Settings of a foreign class and a value out of range are both settings errors, while an
    // unknown filter name or a missing source is a call that doesn't apply.
    EXPECT_THROW(filters->CreateVideoFilter(decoded, OtherSettings(), ImplNames::DEFAULT),
                 SettingsException);
    EXPECT_THROW(filters->CreateVideoFilter(decoded, SettingsDeinterlace(2, 1), ImplNames::DEFAULT),
                 SettingsException);
    EXPECT_THROW(filters->CreateVideoFilter(decoded, SettingsDeinterlace(), "scale"),
                 Core::MethodIsNotApplicable);
    EXPECT_THROW(filters->CreateVideoFilter(nullptr, SettingsDeinterlace(), ""),
                 Core::MethodIsNotApplicable);
}

TEST(SettingsDeinterlace, ComparesClonesAndRefusesText) {
    const SettingsDeinterlace preview(0, 1);
    EXPECT_EQ(preview.GetClassId(), &SettingsDeinterlace::CLASS_ID);
    EXPECT_FALSE(preview.IsEmpty());
    const std::unique_ptr<Settings> copy = preview.Clone();
    EXPECT_TRUE(copy->IsEqualTo(preview));
    // Each of the two values is changed alone, so a comparison that overlooked one of them would
    // be noticed.
    EXPECT_FALSE(SettingsDeinterlace(1, 1).IsEqualTo(preview));
    EXPECT_FALSE(SettingsDeinterlace(0, 0).IsEqualTo(preview));
    // Comparing with another settings class is an error and not simply "unequal", so callers must
    // compare class ids first.
    EXPECT_THROW(preview.IsEqualTo(OtherSettings()), std::bad_cast);
    const auto e =
        test::Raised<SettingsException>([] { SettingsDeinterlace().Deserialize("mode=1"); });
    ASSERT_TRUE(e) << "no exception";
    // rfind with position 0 tests for a prefix. The id printed after it is not compared.
    EXPECT_EQ(Core::GetDescription(*e).rfind(
                  "Not implemented fill from string for settings CLASS_ID=", 0),
              0u);
}
