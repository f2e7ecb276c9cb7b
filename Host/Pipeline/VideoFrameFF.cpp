/*
 * Wraps an FFmpeg frame in a reference-counted picture that takes ownership of it and answers time
 * and size straight from the frame's fields.
 */
#include "Host/Pipeline/VideoFrameFF.h"

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {
namespace {

class VideoFrame : public RefCounted<IVideoFrame> {
public:
    explicit VideoFrame(FF::FramePtr frame) : m_frame(std::move(frame)) {}

    const AVFrame* GetAVFrame() const override { return m_frame.get(); }
    avTime GetTime() const override { return m_frame->pts; }
    int GetWidth() const override { return m_frame->width; }
    int GetHeight() const override { return m_frame->height; }

private:
    FF::FramePtr m_frame;
};

}  // namespace

SP<IVideoFrame> VideoFrameFF::Create(FF::FramePtr frame) {
    // The getters dereference the frame untested, so null has to be turned away here.
    if (!frame) {
        return nullptr;
    }
    return MakeRef<VideoFrame>(std::move(frame));
}

}  // namespace Quilex::Proc
