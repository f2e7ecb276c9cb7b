#pragma once
// libavfilter, loaded when a filter is first needed. The library and what it links pull
// in about a hundred more shared objects, whose loading costs every process that links
// them some 30 ms at start; most programs over this host (describing a file, reading its
// packets) never filter a picture.
#include "Host/FFmpeg/FFmpeg.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

// The libavfilter functions the host calls, with the signatures of the headers it was
// built with.
struct FilterLibrary {
    decltype(&avfilter_version) version = nullptr;
    decltype(&avfilter_graph_alloc) graphAlloc = nullptr;
    decltype(&avfilter_graph_free) graphFree = nullptr;
    decltype(&avfilter_graph_create_filter) graphCreateFilter = nullptr;
    decltype(&avfilter_graph_config) graphConfig = nullptr;
    decltype(&avfilter_get_by_name) getByName = nullptr;
    decltype(&avfilter_link) link = nullptr;
    decltype(&av_buffersrc_add_frame) sourceAddFrame = nullptr;
    decltype(&av_buffersink_get_frame) sinkGetFrame = nullptr;
    decltype(&av_buffersink_get_time_base) sinkGetTimeBase = nullptr;

    // The library, loaded by the first call and kept for the life of the process; throws
    // Exception when it cannot be loaded.
    static const FilterLibrary& Get();
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
