#pragma once
// IVideoFrame over an owned AVFrame whose pts is in microseconds.
#include "Host/FFmpeg/Owners.h"
#include "Host/Pipeline/IStream.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

struct VideoFrameFF {
    // Takes the frame; null when `frame` is null.
    static SP<IVideoFrame> Create(FF::FramePtr frame);
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
