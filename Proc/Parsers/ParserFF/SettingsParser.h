#pragma once
// How a container parser reports durations, reads text subtitles, and how much work
// opening a source may cost.
#include <cstdint>
#include <memory>
#include <string>

#include "Host/Settings/Settings.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

// Every member is inline: a host makes the settings it hands to a plug-in it loaded with
// dlopen without linking the plug-in's code. Each library that includes this header may
// therefore hold its own CLASS_ID; nothing compares this id across libraries.
class SettingsParser : public Settings {
public:
    static inline const char CLASS_ID = 0;

    SettingsParser() = default;
    SettingsParser(uint32_t overallDuration, uint32_t streamDuration, std::string charset = {})
        : overallDurationMode(overallDuration),
          streamDurationMode(streamDuration),
          subtitleCharset(std::move(charset)) {}

    ClassId GetClassId() const override { return &CLASS_ID; }
    std::unique_ptr<Settings> Clone() const override {
        return std::make_unique<SettingsParser>(*this);
    }
    // Throws std::bad_cast when `other` is not a SettingsParser.
    bool IsEqualTo(const Settings& other) const override {
        const auto& o = dynamic_cast<const SettingsParser&>(other);
        return overallDurationMode == o.overallDurationMode &&
               streamDurationMode == o.streamDurationMode && subtitleCharset == o.subtitleCharset &&
               maxSubtitleFileBytes == o.maxSubtitleFileBytes && maxOpenBytes == o.maxOpenBytes &&
               maxOpenSeconds == o.maxOpenSeconds;
    }

    // 0: the overall duration is the shortest stream's; 1: the longest's; other: unknown.
    uint32_t overallDurationMode = 0;
    // What GetStreamDuration returns: 0 the file's, 1 the shortest stream's, 2 the
    // longest stream's, 3 the stream's own.
    uint32_t streamDurationMode = 0;
    // Charset of a text subtitle source; empty = detect.
    std::string subtitleCharset;

    // A UTF-16 subtitle file is converted to a UTF-8 copy before it is opened; larger
    // files are refused (code 37). Real subtitle files are a few hundred kilobytes.
    uint64_t maxSubtitleFileBytes = 64ULL * 1024 * 1024;
    // What the analysis at open may read (bytes, re-reads after seeks included) and how
    // long opening may take. An analysis step that reaches either stops where it is: a
    // duration being measured is then estimated from what was read, and the file
    // description says so. The defaults are far above what ordinary files need (whole-
    // file measurement of a few hundred megabytes of raw audio) and stop inputs that
    // would have the parser read gigabytes or seek for minutes. 0 = no limit.
    uint64_t maxOpenBytes = 1024ULL * 1024 * 1024;
    double maxOpenSeconds = 8.0;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
