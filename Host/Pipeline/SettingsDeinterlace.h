#pragma once
// How a deinterlacing filter works (yadif's mode and deint options).
//
// Every member is defined here, so that host components can read the settings they are
// handed (after checking GetClassId) without linking the plug-in's settings code.
#include <cstdint>
#include <memory>

#include "Host/Settings/Settings.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

class SettingsDeinterlace : public Settings {
public:
    // Defined once, in the host library: the class is known by this address, so a copy in
    // each library that includes the header would make every plug-in's settings foreign.
    static const char CLASS_ID;

    SettingsDeinterlace() = default;
    SettingsDeinterlace(uint32_t fieldMode, uint32_t interlacedOnly)
        : mode(fieldMode), onlyInterlaced(interlacedOnly) {}

    ClassId GetClassId() const override { return &CLASS_ID; }
    std::unique_ptr<Settings> Clone() const override {
        return std::make_unique<SettingsDeinterlace>(*this);
    }
    // Throws std::bad_cast when `other` is not a SettingsDeinterlace.
    bool IsEqualTo(const Settings& other) const override {
        const auto& o = dynamic_cast<const SettingsDeinterlace&>(other);
        return mode == o.mode && onlyInterlaced == o.onlyInterlaced;
    }
    bool IsEmpty() const override { return false; }

    // 0: one picture per frame; 1: one picture per field (double rate).
    uint32_t mode = 0;
    // 1: only pictures flagged interlaced are filtered; 0: all of them.
    uint32_t onlyInterlaced = 1;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
