/*
 * Checks deinterlace settings and wraps a decoded video stream in one whose pictures pass through
 * a libavfilter graph. Reading is pull driven: ReadFrame drains the graph's sink first, and only
 * when that runs dry takes a picture from the input and pushes it into the source. The graph is
 * built on the first picture that needs it, rebuilt when the picture shape changes, and dropped by
 * a seek or at the end. A non-null graph pointer therefore tells the other methods that the
 * source, sink and function table are usable.
 */
#include "Host/Pipeline/FilterFactoryFF.h"

#include <glog/logging.h>

#include <cstdio>
#include <memory>
#include <source_location>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Compat.h"
#include "Host/FFmpeg/Owners.h"
#include "Host/Pipeline/FilterLibrary.h"
#include "Host/Pipeline/SettingsDeinterlace.h"
#include "Host/Pipeline/VideoFrameFF.h"

namespace Quilex::Proc {

// Only the address of this object identifies the settings class; its value is not read here.
const char SettingsDeinterlace::CLASS_ID = 0;

namespace {

struct FilterGraphDeleter {
    // graphFree takes the address of a pointer and nulls it, so it gets the local parameter. A
    // graph can only have come from graphAlloc, so the library is already loaded here.
    void operator()(AVFilterGraph* graph) const { FilterLibrary::Get().graphFree(&graph); }
};
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;

// What a filter graph was built for; a picture that differs needs a new graph.
struct PictureShape {
    int width = 0;
    int height = 0;
    int format = -1;
    AVRational aspect{0, 1};

    static PictureShape Of(const AVFrame& frame) {
        return {frame.width, frame.height, frame.format, frame.sample_aspect_ratio};
    }
    bool operator==(const PictureShape& o) const {
        // The aspect is compared by value: 16/15 and 32/30 are equal and do not force a new graph.
        return width == o.width && height == o.height && format == o.format &&
               av_cmp_q(aspect, o.aspect) == 0;
    }
};

[[noreturn]] void RaiseFilterError(
    const std::string& what, int code,
    const std::source_location& where = std::source_location::current()) {
    Core::Raise(Exception(),
                "Deinterlace filter: " + what + " (" + GetErrorDescriptionFFMPEG(code) + ")",
                where);
}

// buffer -> yadif -> buffersink, on pictures with microsecond times.
class DeinterlaceFilter : public RefCounted<IStreamVideoEx> {
public:
    DeinterlaceFilter(const SP<IStreamVideo>& input, const SettingsDeinterlace& settings)
        : m_input(input), m_mode(settings.mode), m_onlyInterlaced(settings.onlyInterlaced) {}

    MediaType GetMediaType() const override { return MEDIA_TYPE_VIDEO; }
    Index GetIndex() const override { return m_input->GetIndex(); }
    avTime GetDuration() const override { return m_input->GetDuration(); }

    // Each turn tries the sink before the input, because one pushed picture can yield none (yadif
    // waits for a neighbour) or, in mode 1, two.
    SP<IVideoFrame> ReadFrame() override {
        for (;;) {
            if (m_graph) {
                FF::FramePtr out(av_frame_alloc());
                if (!out) {
                    Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVFrame)),
                                "Unable to allocate memory for frame");
                }
                const int r = m_filters->sinkGetFrame(m_sink, out.get());
                if (r >= 0) {
                    // yadif halves the time base (room for field-rate output); pictures
                    // leave in microseconds again.
                    if (out->pts != AV_NOPTS_VALUE) {
                        // For example, pts 80000 in a 1/2000000 time base becomes 40000
                        // microseconds.
                        out->pts = av_rescale_q(out->pts, m_filters->sinkGetTimeBase(m_sink),
                                                AV_TIME_BASE_Q);
                    }
                    return VideoFrameFF::Create(std::move(out));
                }
                // The sink is fully drained after the flush. m_inputEnded stays set, so further
                // calls return null without touching the input until a Seek.
                if (r == AVERROR_EOF) {
                    m_graph.reset();
                    return nullptr;
                }
                // EAGAIN is no failure: the graph wants another picture, so control falls through
                // to the input.
                if (r != AVERROR(EAGAIN)) {
                    RaiseFilterError("can't take a picture", r);
                }
            }
            if (m_inputEnded) {
                return nullptr;
            }
            const SP<IVideoFrame> in = m_input->ReadFrame();
            if (!in) {
                m_inputEnded = true;
                // Flushes the picture yadif holds back for its next neighbour.
                if (m_graph) {
                    // A null frame marks the end of the stream; the next turn of the loop then
                    // collects what the graph still holds.
                    if (const int r = m_filters->sourceAddFrame(m_source, nullptr); r < 0) {
                        RaiseFilterError("can't end the stream", r);
                    }
                }
                continue;
            }
            const AVFrame& picture = *in->GetAVFrame();
            // Once a graph exists, progressive pictures go through it too, which keeps them in
            // order behind the picture yadif holds; deint=1 leaves them unfiltered.
            if (!m_graph && m_onlyInterlaced && !FF::IsInterlaced(picture)) {
                // Nothing to deinterlace: the picture passes as it is, and a progressive
                // stream never loads libavfilter.
                return in;
            }
            Push(picture);
        }
    }

    void Seek(avTime time) override {
        // The input seeks first, so if it throws, the graph and the current picture here are still
        // unchanged.
        m_input->Seek(time);
        // yadif holds neighbouring pictures; after a jump they are the wrong ones.
        m_graph.reset();
        m_inputEnded = false;
        m_current = nullptr;
    }

    void SeekFrame(avTime time, SP<IStream>& origin) override {
        Seek(time);
        origin = m_input;
    }

    bool NextFrame() override {
        // Shares its position with ReadFrame: a picture taken directly through ReadFrame is
        // skipped here and never becomes current.
        m_current = ReadFrame();
        return m_current != nullptr;
    }

    SP<IVideoFrame> GetFrame() const override { return m_current; }

private:
    void Push(const AVFrame& picture) {
        if (!m_graph || !(m_shape == PictureShape::Of(picture))) {
            // A new size or format mid-stream: the held picture is dropped with the old graph.
            Build(PictureShape::Of(picture));
        }
        // The clone is a new reference to the same picture data. The source takes over the
        // references of the frame it is given, and the caller's const picture must keep its own.
        FF::FramePtr copy(av_frame_clone(&picture));
        if (!copy) {
            Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVFrame)),
                        "Unable to allocate memory for frame");
        }
        if (const int r = m_filters->sourceAddFrame(m_source, copy.get()); r < 0) {
            RaiseFilterError("can't give a picture", r);
        }
    }

    void Build(const PictureShape& shape) {
        m_filters = &FilterLibrary::Get();
        // Frees any previous graph together with its filter contexts, so m_source and m_sink are
        // stale until they are created again below.
        m_graph.reset(m_filters->graphAlloc());
        if (!m_graph) {
            Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVFilterGraph)),
                        "Unable to allocate memory for filter graph");
        }
        // Has to be set before the first filter is created, since the graph sets up its threading
        // then.
        m_graph->nb_threads = 1;
        // An unknown aspect such as 0/1 is passed on as square pixels, 1/1.
        const AVRational aspect =
            shape.aspect.num > 0 && shape.aspect.den > 0 ? shape.aspect : AVRational{1, 1};
        char sourceArgs[160];
        // A 720x576 picture with aspect 16/15 gives "video_size=720x576", "time_base=1/1000000"
        // and "pixel_aspect=16/15". Even with every number at its longest the text fits the
        // buffer.
        std::snprintf(sourceArgs, sizeof sourceArgs,
                      "video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", shape.width,
                      shape.height, shape.format, AV_TIME_BASE, aspect.num, aspect.den);
        // parity -1: the field order each picture says it has.
        char yadifArgs[64];
        std::snprintf(yadifArgs, sizeof yadifArgs, "mode=%u:parity=-1:deint=%u", m_mode,
                      m_onlyInterlaced);
        AVFilterContext* yadif = nullptr;
        // Each later step runs only while r is not negative, so the first error code is the one
        // reported.
        int r = m_filters->graphCreateFilter(&m_source, m_filters->getByName("buffer"), "in",
                                             sourceArgs, nullptr, m_graph.get());
        if (r >= 0) {
            r = m_filters->graphCreateFilter(&yadif, m_filters->getByName("yadif"), "deinterlace",
                                             yadifArgs, nullptr, m_graph.get());
        }
        if (r >= 0) {
            r = m_filters->graphCreateFilter(&m_sink, m_filters->getByName("buffersink"), "out",
                                             nullptr, nullptr, m_graph.get());
        }
        if (r >= 0) {
            r = m_filters->link(m_source, 0, yadif, 0);
        }
        if (r >= 0) {
            r = m_filters->link(yadif, 0, m_sink, 0);
        }
        if (r >= 0) {
            r = m_filters->graphConfig(m_graph.get(), nullptr);
        }
        if (r < 0) {
            // A half-built graph must not survive, as ReadFrame would take it for a working one.
            m_graph.reset();
            RaiseFilterError("can't build the filter graph", r);
        }
        // Keeps the shape as the picture gave it, not the substituted aspect, so that the next
        // picture's shape compares equal.
        m_shape = shape;
    }

    const FilterLibrary* m_filters = nullptr;  // loaded with the first graph
    SP<IStreamVideo> m_input;
    uint32_t m_mode;
    uint32_t m_onlyInterlaced;
    FilterGraphPtr m_graph;
    AVFilterContext* m_source = nullptr;  // owned by m_graph
    AVFilterContext* m_sink = nullptr;    // owned by m_graph
    PictureShape m_shape;
    // Set when the input returns null, cleared only by Seek.
    bool m_inputEnded = false;
    SP<IVideoFrame> m_current;
};

}  // namespace

SP<IFilterFactory> FilterFactoryFF::Create() { return MakeRef<FilterFactoryFF>(); }

SP<IStreamVideoEx> FilterFactoryFF::CreateVideoFilter(const SP<IStreamVideo>& input,
                                                      const Settings& settings,
                                                      const std::string& implName) {
    if (!input) {
        Core::Raise(Core::MethodIsNotApplicable(), "Filter needs a stream");
    }
    // Compared by class id, so that the host never needs the settings' type information.
    if (settings.GetClassId() != &SettingsDeinterlace::CLASS_ID) {
        Core::Raise(SettingsException(), "Filter factory: unsupported settings CLASS_ID=" +
                                             ClassIdToString(settings.GetClassId()));
    }
    if (!implName.empty() && implName != ImplNames::DEFAULT && implName != "yadif") {
        Core::Raise(Core::MethodIsNotApplicable(),
                    "Filter factory: unknown implementation \"" + implName + "\"");
    }
    // The class id comparison above is what makes this cast valid, so it has to come first.
    const auto& deinterlace = static_cast<const SettingsDeinterlace&>(settings);
    // Both fields are public and unsigned, so this one bound limits them to 0 or 1 before they
    // reach yadif's options.
    if (deinterlace.mode > 1 || deinterlace.onlyInterlaced > 1) {
        Core::Raise(SettingsException(),
                    "Filter factory: deinterlace mode " + std::to_string(deinterlace.mode) + "/" +
                        std::to_string(deinterlace.onlyInterlaced) + " is not supported");
    }
    // No graph is built yet: a missing library or a rejected picture format shows up in ReadFrame,
    // not here.
    return MakeRef<DeinterlaceFilter>(input, deinterlace);
}

}  // namespace Quilex::Proc
