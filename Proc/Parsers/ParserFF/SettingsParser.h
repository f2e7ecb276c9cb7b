#pragma once
// How a container parser reports durations and reads text subtitles.
#include <cstdint>
#include <string>

#include "Proc/Settings/Settings.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

class SettingsParser : public Settings {
public:
    static const char CLASS_ID;

    SettingsParser() = default;
    SettingsParser(uint32_t overallDuration, uint32_t streamDuration, std::string charset = {})
        : overallDurationMode(overallDuration),
          streamDurationMode(streamDuration),
          subtitleCharset(std::move(charset)) {}

    ClassId GetClassId() const override { return &CLASS_ID; }
    std::unique_ptr<Settings> Clone() const override;
    // Throws std::bad_cast when `other` is not a SettingsParser.
    bool IsEqualTo(const Settings& other) const override;

    // 0: the overall duration is the shortest stream's; 1: the longest's; other: unknown.
    uint32_t overallDurationMode = 0;
    // What GetStreamDuration returns: 0 the file's, 1 the shortest stream's, 2 the
    // longest stream's, 3 the stream's own.
    uint32_t streamDurationMode = 0;
    // Charset of a text subtitle source; empty = detect.
    std::string subtitleCharset;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
