#include "Host/Pipeline/FilterLibrary.h"

#include <dlfcn.h>

#include <string>

#include "Host/Core/Exception.h"
#include "Host/FFmpeg/Compat.h"

namespace Quilex::Proc {

namespace {

// The libavfilter whose headers the host was built with: a fixed system library, looked
// up the way the dynamic linker would have.
constexpr const char* LIBRARY_NAME = FF::AVFILTER_LIBRARY_NAME;

template <typename Function>
void Resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function) {
        Core::Raise(Exception(), std::string("Can't find ") + name + " in " + LIBRARY_NAME);
    }
}

FilterLibrary Load() {
    void* handle = dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        Core::Raise(Exception(), std::string("Can't load ") + LIBRARY_NAME + ": " +
                                     (reason ? reason : "unknown reason"));
    }
    FilterLibrary library;
    Resolve(handle, "avfilter_version", library.version);
    Resolve(handle, "avfilter_graph_alloc", library.graphAlloc);
    Resolve(handle, "avfilter_graph_free", library.graphFree);
    Resolve(handle, "avfilter_graph_create_filter", library.graphCreateFilter);
    Resolve(handle, "avfilter_graph_config", library.graphConfig);
    Resolve(handle, "avfilter_get_by_name", library.getByName);
    Resolve(handle, "avfilter_link", library.link);
    Resolve(handle, "av_buffersrc_add_frame", library.sourceAddFrame);
    Resolve(handle, "av_buffersink_get_frame", library.sinkGetFrame);
    Resolve(handle, "av_buffersink_get_time_base", library.sinkGetTimeBase);
    return library;  // the handle stays open: the functions are used until the process ends
}

}  // namespace

const FilterLibrary& FilterLibrary::Get() {
    static const FilterLibrary library = Load();
    return library;
}

}  // namespace Quilex::Proc
