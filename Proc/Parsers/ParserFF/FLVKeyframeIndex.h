#pragma once
// The keyframe index of an FLV source, taken from its tag headers.
//
// FLV has no index of its own (unless its metadata carries a keyframe table), so
// libavformat indexes a keyframe only when its packet is demuxed, and a time seek past
// the last one it knows demuxes on up to the target. Walking the tags instead reads
// only their headers and the NAL unit headers of the pictures: the index ends up as
// demuxing the whole file would leave it, at a fraction of the cost, and a seek to any
// time finds its keyframe in it.
#include <functional>

struct AVFormatContext;

namespace Quilex::Proc {

// Adds every keyframe the demuxer would index, from the last packet it has indexed to
// the end of the source, as long as the tags are ones whose indexing is certain: H.264
// pictures (keyframes are the IDR pictures the tags flag) and AAC frames. Stops where a
// tag is not one of those, the chain of tag sizes breaks, the index would outgrow
// libavformat's limit, or `stop` returns true; what was added until then continues the
// index without a gap. True when the walk reached the end of the source; false at once
// for a context libavformat's FLV demuxer did not open. Leaves the I/O position anywhere:
// the caller seeks next.
bool IndexFLVKeyframes(AVFormatContext* ctx, const std::function<bool()>& stop);

}  // namespace Quilex::Proc
