/*
 * Reworks the JSON of file and stream descriptions into the facts `info` prints. FileFactsJson
 * rebuilds a whole file description, while AddStreamFacts appends to a stream object that already
 * holds its description, using LevelText and LanguageName for the readable values. Both work on
 * JSON alone and never touch the parser; StreamsJson, declared in the same header, is defined
 * beside the info command and calls AddStreamFacts for each stream. The only shared state is the
 * language table, read from disk on first use and constant afterwards.
 */
#include "InfoFacts.h"

#include <cctype>
#include <fstream>
#include <functional>
#include <unordered_map>
#include <vector>

#include "Host/Conf/Enums.h"
#include "Host/Conf/Format.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Probe {
namespace {

using Conf::IFormatCodec;
using Conf::IFormatCodecAudio;
using Conf::IFormatCodecVideo;
using Conf::IFormatFile;

// The ISO 639 table of Debian's iso-codes package.
constexpr const char* ISO_639_TABLE = "/usr/share/iso-codes/json/iso_639-2.json";

// A node of children "0", "1", ... as an array in their order.
Json AsArray(const Json& node) {
    // The keys are dropped and the values kept in the object's own order: {"0": a, "1": b} becomes
    // [a, b]. A node without children arrives as null or a plain value and gives an empty array.
    Json array = Json::array();
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            array.push_back(value);
        }
    }
    return array;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        // The casts are needed because tolower() is undefined for negative values, which bytes
        // above 127 have where char is signed.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Where the file description's creation time comes from: the parser falls back to the
// file system's date when no tag of the file gives one.
std::string CreationTimeSource(const Json& format) {
    const auto tags = format.find(IFormatFile::TAG_METADATA);
    if (tags != format.end() && tags->is_object()) {
        for (const auto& [key, value] : tags->items()) {
            // A prefix is enough here, so a key that carries a suffix after the tag's name counts
            // too. Only the key is looked at, not its value.
            if (StartsWithNoCase(key, IFormatFile::TAG_CREATION_TIME)) {
                return "file";
            }
        }
    }
    return "file system";
}

// A missing key and a value that is not a string both give "", so callers need no type checks.
std::string StringAt(const Json& object, const std::string& key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A tag of the description's metadata, whatever the case of its key.
std::string MetadataTag(const Json& description, const std::string& key) {
    const auto tags = description.find(IFormatCodec::TAG_METADATA);
    if (tags == description.end() || !tags->is_object()) {
        return {};
    }
    for (const auto& [name, value] : tags->items()) {
        // Equal length plus a matching prefix makes this a whole-key comparison without case. The
        // first string value that matches wins.
        if (name.size() == key.size() && StartsWithNoCase(name, key) && value.is_string()) {
            return value.get<std::string>();
        }
    }
    return {};
}

using LanguageTable = std::unordered_map<std::string, std::string>;

LanguageTable ReadLanguageTable() {
    LanguageTable table;
    std::ifstream in(ISO_639_TABLE);
    // With exceptions turned off, a missing or damaged table yields a discarded value instead of a
    // throw; the caller then gets an empty table and names no language.
    const Json parsed = Json::parse(in, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("639-2")) {
        return table;
    }
    for (const Json& entry : parsed["639-2"]) {
        const std::string name = StringAt(entry, "name");
        // Each code an entry has leads to the same name: "deu", "de" and "ger" all give "German".
        // emplace() keeps the first name should a code come up twice.
        for (const char* code : {"alpha_3", "alpha_2", "bibliographic"}) {
            if (const std::string key = StringAt(entry, code); !key.empty() && !name.empty()) {
                table.emplace(key, name);
            }
        }
    }
    return table;
}

}  // namespace

std::string LanguageName(const std::string& code) {
    // Read once, on the first call. The initialization of a local static is thread-safe and the
    // table is const, so the parallel jobs of a batch can share it without a lock.
    static const LanguageTable table = ReadLanguageTable();
    std::string key = code;
    for (char& c : key) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto found = table.find(key);
    return found != table.end() ? found->second : std::string();
}

std::string LevelText(const std::string& codecId, int64_t level) {
    // Also covers libavcodec's negative value for an unknown level.
    if (level <= 0) {
        return {};
    }
    // Leaves out a zero minor part: 40 is "4", 41 is "4.1".
    const auto tenths = [](int64_t major, int64_t minor) {
        return std::to_string(major) + (minor != 0 ? "." + std::to_string(minor) : "");
    };
    if (codecId == "h264") {
        // level_idc is ten times the level; 9 (and 11 with constraint_set3) is "1b".
        return level == 9 ? "1b" : tenths(level / 10, level % 10);
    }
    // For 123, 123 / 30 is 4, the remainder 3 divided by 3 is 1, so the text is "4.1"; 186 gives
    // "6.2".
    if (codecId == "hevc") {
        // general_level_idc is thirty times the level: 93 is 3.1, 120 is 4.
        return tenths(level / 30, level % 30 / 3);
    }
    if (codecId == "mpeg2video") {
        // The level's 4-bit code in the sequence header extension.
        switch (level) {
            case 4:
                return "High";
            case 6:
                return "High 1440";
            case 8:
                return "Main";
            case 10:
                return "Low";
            // A code without a name leaves the switch and ends at the last line, which prints the
            // bare number.
            default:
                break;
        }
    }
    if (codecId == "vp9") {
        return tenths(level / 10, level % 10);
    }
    return std::to_string(level);
}

Json FileFactsJson(Json format) {
    // A missing description is null and passes through unchanged.
    if (!format.is_object()) {
        return format;
    }
    for (const std::string& list : {IFormatFile::TAG_CHAPTERS, IFormatFile::TAG_PROGRAMS}) {
        if (const auto it = format.find(list); it != format.end()) {
            Json array = AsArray(*it);
            for (Json& entry : array) {
                // Programs hold a numbered list of their own, which is turned into an array in the
                // same way; entries without one are left alone.
                if (entry.contains(IFormatFile::TAG_PROGRAM_STREAM_IDS)) {
                    entry[IFormatFile::TAG_PROGRAM_STREAM_IDS] =
                        AsArray(entry[IFormatFile::TAG_PROGRAM_STREAM_IDS]);
                }
            }
            *it = std::move(array);
        }
    }
    // The object is rebuilt because the source has to stand right after the creation time, and a
    // plain assignment would add it at the end. Appending directly skips the key search, which is
    // fine as the keys come from an object and are distinct already.
    Json facts = Json::object();
    auto& members = facts.get_ref<Json::object_t&>();
    const std::string source = CreationTimeSource(format);
    for (auto& [key, value] : format.items()) {
        members.emplace_back(key, value);
        if (key == IFormatFile::TAG_CREATION_TIME && value.is_string() &&
            !value.get<std::string>().empty()) {
            members.emplace_back("creation_time_source", source);
        }
    }
    return facts;
}

void AddStreamFacts(Json& stream) {
    const auto it = stream.find("description");
    if (it == stream.end() || !it->is_object()) {
        return;
    }
    // A copy, not a reference: the assignments below add members to `stream`, whose ordered
    // storage may move as it grows and leave `it` dangling.
    const Json description = *it;
    const std::string codec = StringAt(description, IFormatCodec::TAG_CODEC_ID);
    std::string language = StringAt(description, IFormatCodec::TAG_LANGUAGE);
    // The description's own language comes first; the metadata tag is only the fallback.
    if (language.empty()) {
        language = MetadataTag(description, IFormatCodec::TAG_LANGUAGE);
    }
    stream["title"] = MetadataTag(description, IFormatFile::TAG_TITLE);
    stream["language"] = language;
    stream["language_name"] = LanguageName(language);
    std::string profile = StringAt(description, IFormatCodec::TAG_CODEC_PROFILE_NAME);
    stream["profile"] = profile;
    const auto level = description.find(IFormatCodec::TAG_CODEC_LEVEL);
    // Only an integer level is formatted. Otherwise the key is still written, with an empty
    // string, so every described stream has the same set of keys.
    stream["level"] = level != description.end() && level->is_number_integer()
                          ? LevelText(codec, level->get<int64_t>())
                          : std::string();
}

}  // namespace Quilex::Probe
