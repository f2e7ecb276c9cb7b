/*
 * Copies parser settings polymorphically and compares them by value, limits on opening work
 * included.
 */
#include "Proc/Parsers/ParserFF/SettingsParser.h"

namespace Quilex::Proc {

const char SettingsParser::CLASS_ID = 0;

std::unique_ptr<Settings> SettingsParser::Clone() const {
    return std::make_unique<SettingsParser>(*this);
}

bool SettingsParser::IsEqualTo(const Settings& other) const {
    const auto& o = dynamic_cast<const SettingsParser&>(other);
    // A new field needs its own term here, while Clone copies it unaided; seconds compare exactly,
    // so 8.0 and 8.001 differ.
    return overallDurationMode == o.overallDurationMode &&
           streamDurationMode == o.streamDurationMode && subtitleCharset == o.subtitleCharset &&
           maxSubtitleFileBytes == o.maxSubtitleFileBytes && maxOpenBytes == o.maxOpenBytes &&
           maxOpenSeconds == o.maxOpenSeconds;
}

}  // namespace Quilex::Proc
