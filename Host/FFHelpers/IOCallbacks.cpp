// libavformat custom-I/O callbacks over a host byte input.
//
// libavformat calls these from C code: an exception escaping here would unwind through
// FFmpeg's frames and leave its state broken, so every failure becomes an error code.
#include <glog/logging.h>

#include <algorithm>
#include <limits>

#include "Host/Core/Exception.h"
#include "Host/Core/PrintableText.h"
#include "Host/FFHelpers/FFHelpers.h"

namespace Quilex {
namespace {

Core::IDataInput* InputOf(void* opaque) { return static_cast<Core::IDataInput*>(opaque); }

// The absolute target of a seek, or -1 when it cannot be computed (unknown size for
// SEEK_END, overflow, a position before the start).
int64_t SeekTarget(const Core::IDataInput& input, int64_t offset, int whence) {
    int64_t base = 0;
    switch (whence) {
        case SEEK_SET:
            break;
        case SEEK_CUR: {
            const uint64_t position = input.GetPosition();
            if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return -1;
            }
            base = static_cast<int64_t>(position);
            break;
        }
        case SEEK_END:
            base = input.GetSize();
            if (base < 0) {
                return -1;
            }
            break;
        default:
            return -1;
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) {
        return -1;
    }
    return target;
}

}  // namespace

int FFReadCallback(void* opaque, uint8_t* buffer, int size) {
    if (!opaque || !buffer || size < 0) {
        return AVERROR(EINVAL);
    }
    if (size == 0) {
        return 0;
    }
    try {
        const size_t read = InputOf(opaque)->Read(buffer, static_cast<size_t>(size));
        if (read == 0) {
            return AVERROR_EOF;
        }
        return static_cast<int>(std::min(read, static_cast<size_t>(size)));
    } catch (const std::exception& e) {
        VLOG(11) << "Read from input failed: " << Core::PrintableText(Core::GetDescription(e));
    } catch (...) {
        VLOG(11) << "Read from input failed";
    }
    return AVERROR_EXTERNAL;
}

int64_t FFSeekRCallback(void* opaque, int64_t offset, int whence) {
    if (!opaque) {
        return AVERROR(EINVAL);
    }
    try {
        Core::IDataInput& input = *InputOf(opaque);
        if (whence & AVSEEK_SIZE) {
            const int64_t size = input.GetSize();
            return size >= 0 ? size : AVERROR(ENOSYS);
        }
        // AVSEEK_FORCE only asks to seek even when it is expensive: nothing to do here.
        const int64_t target = SeekTarget(input, offset, whence & ~AVSEEK_FORCE);
        if (target < 0) {
            return AVERROR(EINVAL);
        }
        if (!input.SetPosition(static_cast<uint64_t>(target))) {
            return AVERROR(EIO);
        }
        return target;
    } catch (const std::exception& e) {
        VLOG(11) << "Seek in input failed: " << Core::PrintableText(Core::GetDescription(e));
    } catch (...) {
        VLOG(11) << "Seek in input failed";
    }
    return AVERROR_EXTERNAL;
}

}  // namespace Quilex
