#pragma once
// Decoder and filter factories: the components a DVD reader uses for preview pictures.
#include <string>

#include "Host/Core/RefCount.h"
#include "Host/Pipeline/IStream.h"
#include "Host/Settings/Settings.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

// Implementation names a factory is asked for.
namespace ImplNames {
// The factory's own choice.
inline const std::string DEFAULT = "default";
}  // namespace ImplNames

class ICodecFactory : public virtual IRefCountable {
public:
    // A decoder reading `raw`. `implName` "" or ImplNames::DEFAULT takes the codec's usual
    // decoder, any other name the FFmpeg decoder of that name. Throws Core::Exception
    // subclasses when the stream is not video or no decoder opens.
    virtual SP<IStreamVideo> CreateVideoDecoder(const SP<IStreamRaw>& raw,
                                                const std::string& implName) = 0;
};

class IFilterFactory : public virtual IRefCountable {
public:
    // A filter over `input` configured by `settings` (SettingsDeinterlace: a deinterlacer).
    // Throws when the settings or the implementation name are not known.
    virtual SP<IStreamVideoEx> CreateVideoFilter(const SP<IStreamVideo>& input,
                                                 const Settings& settings,
                                                 const std::string& implName) = 0;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
