#pragma once
// The pipeline's view of a whole DVD. The path syntax of one title is
// "dvd://" + disc path + ":title=" + title number, e.g. "dvd://path_to_dvd:title=1".
#include <string>

#include "Host/Core/RefCount.h"

namespace Quilex::Proc {

class IDVDReader : public virtual IRefCountable {
public:
    static inline const std::string DVD_PATH_PREFIX = "dvd://";
    static inline const std::string DVD_TITLE_PREFIX = ":title=";
};

// Decoder and filter factories a DVD reader uses for preview frames.
class ICodecFactory : public virtual IRefCountable {};
class IFilterFactory : public virtual IRefCountable {};

}  // namespace Quilex::Proc
