#pragma once
// The filter factory over libavfilter: a deinterlacer (yadif) configured by
// SettingsDeinterlace.
#include <string>

#include "Host/Pipeline/IFactories.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

class FilterFactoryFF : public RefCounted<IFilterFactory> {
public:
    static SP<IFilterFactory> Create();

    // `settings` must be a SettingsDeinterlace and `implName` "", ImplNames::DEFAULT or
    // "yadif"; anything else throws SettingsException or Core::MethodIsNotApplicable.
    SP<IStreamVideoEx> CreateVideoFilter(const SP<IStreamVideo>& input, const Settings& settings,
                                         const std::string& implName) override;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
