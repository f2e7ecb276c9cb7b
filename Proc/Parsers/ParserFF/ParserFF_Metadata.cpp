// The file description and the metadata functions that the stream descriptions share:
// one dictionary value, a whole dictionary as a tree, the stream-metadata subtree, and
// the conversion of metadata text to UTF-8.
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/locale/encoding_errors.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Host/Charset/CharsetEncoding.h"
#include "Host/Core/Exception.h"
#include "Host/Core/Path.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/Chapters.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "Proc/Parsers/ParserFF/Programs.h"

namespace Quilex::Proc {

namespace {

using Conf::IFormatCodec;
using Conf::IFormatFile;

// Host keys that reach the metadata tree in lower case whatever case the container used
// ("TITLE" in Matroska tags, "Title" in ASF), so that the host finds them by its own key.
const std::vector<std::string> g_tagKeysNeededInLowerCase = {
    IFormatCodec::TAG_CODEC_ID,
    IFormatCodec::TAG_FOURCC,
    IFormatCodec::TAG_BITRATE_MODE,
    IFormatCodec::TAG_BITRATE,
    IFormatCodec::TAG_LOSSLESS,
    IFormatCodec::TAG_LANGUAGE,
    IFormatCodec::TAG_MULTIPASS_ENCODING,
    IFormatCodec::TAG_THREAD_NUMBER,
    IFormatCodec::TAG_CODEC_OPTIONS_ENCODE,
    IFormatCodec::TAG_CODEC_OPTIONS_ANALYZE,
    IFormatCodec::TAG_PRESET,
    IFormatCodec::TAG_PROFILE,
    IFormatCodec::TAG_QUALITY,
    IFormatCodec::TAG_GLOBAL_HEADER,
    IFormatCodec::TAG_MAIN_STREAM,
    IFormatFile::TAG_CONTAINER,
    IFormatFile::TAG_FORMAT_FILE_SIZE,
    IFormatFile::TAG_ALBUM,
    IFormatFile::TAG_ALBUM_ARTIST,
    IFormatFile::TAG_ARTIST,
    IFormatFile::TAG_COMMENT,
    IFormatFile::TAG_COMPOSER,
    IFormatFile::TAG_COPYRIGHT,
    IFormatFile::TAG_CREATION_TIME,
    IFormatFile::TAG_DATE,
    IFormatFile::TAG_DISC,
    IFormatFile::TAG_ENCODER,
    IFormatFile::TAG_ENCODED_BY,
    IFormatFile::TAG_ENCRYPTION,
    IFormatFile::TAG_FILENAME,
    IFormatFile::TAG_GENRE,
    IFormatFile::TAG_PERFORMER,
    IFormatFile::TAG_PUBLISHER,
    IFormatFile::TAG_SERVICE_NAME,
    IFormatFile::TAG_SERVICE_PROVIDER,
    IFormatFile::TAG_TITLE,
    IFormatFile::TAG_TRACK,
    IFormatFile::TAG_YEAR,
    IFormatFile::TAG_VARIANT_BITRATE,
};

bool IsKeyNeededInLowerCase(const std::string& lowerKey) {
    return std::find(g_tagKeysNeededInLowerCase.begin(), g_tagKeysNeededInLowerCase.end(),
                     lowerKey) != g_tagKeysNeededInLowerCase.end();
}

// Metadata text in UTF-8. libavformat already hands over the tags of most containers in
// UTF-8 (ID3v2, MP4, Matroska, Vorbis comments, ASF); those stay as they are, since a
// charset guess on a short UTF-8 string easily takes it for a legacy code page. An opened
// source has its legacy text converted once, over all of it (TagText.h); text that is still
// not UTF-8 (a dictionary of the caller's, a value that did not decode) is converted from
// the charset it is detected in, and passed on unchanged when it does not decode.
std::string GetReadeableString(const std::string& text) {
    if (text.empty() || CharsetEncoding::IsValidUtf8(text)) {
        return text;
    }
    try {
        const std::string charset = CharsetEncoding::DetectLegacyTextCharset(text);
        if (charset.empty() || charset == CharsetEncoding::UTF8) {
            return text;
        }
        return CharsetEncoding::ToUtf8(text, charset);
    } catch (const boost::locale::conv::conversion_error&) {
        return text;
    } catch (const boost::locale::conv::invalid_charset_error&) {
        return text;
    }
}

// Where the pair separator or the key/value separator of av_dict_get_string text stands:
// the first occurrence of `separator` at or after `from` that no backslash escapes.
size_t FindUnescaped(std::string_view text, char separator, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;  // the escaped character never separates
        } else if (text[i] == separator) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The children of a metadata node, collected in one pass: a name met again keeps its
// first place and takes the last value, as Property::SetChildT would, without looking
// every name up among the children so far (files carry tens of thousands of tags).
class MetadataChildren {
public:
    void Set(std::string name, std::string value) {
        const auto [slot, isNew] = m_slotOf.try_emplace(name, m_children.size());
        if (isNew) {
            m_children.emplace_back(std::move(name), std::move(value));
        } else {
            m_children[slot->second] = value;
        }
    }
    Core::Property Into(Core::Property node) && {
        for (Core::Property& child : m_children) {
            node.AppendChild(std::move(child));
        }
        return node;
    }

private:
    std::unordered_map<std::string, size_t> m_slotOf;
    std::vector<Core::Property> m_children;
};

}  // namespace

std::string GetMetadata(AVDictionary* m, const char* key) {
    if (key == nullptr) {
        Core::Raise(ParserException(), "GetMetadata: key is NULL");
    }
    // AV_DICT_IGNORE_SUFFIX: the first entry whose key starts with `key`, without regard
    // to case, so that "year" also finds an ID3 "YEAR".
    const AVDictionaryEntry* entry = av_dict_get(m, key, nullptr, AV_DICT_IGNORE_SUFFIX);
    return entry ? GetReadeableString(entry->value) : std::string();
}

Core::Property GetMetadata(AVDictionary* m) {
    MetadataChildren children;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(m, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        std::string name = entry->key;
        std::string lower = boost::algorithm::to_lower_copy(name);
        if (IsKeyNeededInLowerCase(lower)) {
            name = std::move(lower);
        }
        // A timecode is a property of the video track, not descriptive metadata; the
        // host would show it as text otherwise.
        if (name == "timecode") {
            continue;
        }
        children.Set(std::move(name), GetReadeableString(entry->value));
    }
    return std::move(children).Into(Core::Property{std::string()});
}

Core::Property ParseStreamMetadata(const AVDictionary* m) {
    Core::Property tree(IFormatCodec::TAG_STREAM_METADATA);
    char* buffer = nullptr;
    // key/value pairs separated by TAB, key and value by "/", with the separators,
    // backslashes and edge white space escaped by a backslash.
    const int result = av_dict_get_string(m, &buffer, '/', '\t');
    const std::unique_ptr<char, FF::AvFreeDeleter> owner(buffer);
    if (result < 0 || buffer == nullptr) {
        return tree;
    }
    const std::string_view text(buffer);
    MetadataChildren children;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = FindUnescaped(text, '\t', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view pair = text.substr(begin, end - begin);
        begin = end + 1;
        // Runs of TABs give empty pieces: nothing to store.
        const size_t slash = FindUnescaped(pair, '/', 0);
        if (slash == std::string_view::npos) {
            continue;
        }
        // The value keeps its escapes: "A/B" is stored as "A\/B", so that the host can
        // tell an escaped "/" from the separator when it serialises the subtree again.
        children.Set(std::string(pair.substr(0, slash)),
                     GetReadeableString(std::string(pair.substr(slash + 1))));
    }
    return std::move(children).Into(std::move(tree));
}

SP<const Conf::IFormatFile> ParserFF::GetFormatFile() const { return DescribeFile(); }

SP<Conf::IFormatFile> ParserFF::DescribeFile() const {
    SP<IFormatFile> file = IFormatFile::Create();
    Core::Property& properties = file->Properties();
    properties.SetChildT(IFormatFile::TAG_CONTAINER, m_formatName);

    AVFormatContext* ctx = m_formatContext.get();
    AVDictionary* metadata = ctx ? ctx->metadata : nullptr;
    file->SetMetadata(GetMetadata(metadata));

    struct KeyMapping {
        const char* ffmpegKey;
        const std::string* key;
    };
    const KeyMapping keys[] = {
        {"title", &IFormatFile::TAG_TITLE},
        {"artist", &IFormatFile::TAG_ARTIST},
        {"album", &IFormatFile::TAG_ALBUM},
        {"album_artist", &IFormatFile::TAG_ALBUM_ARTIST},
        {"comment", &IFormatFile::TAG_COMMENT},
        {"composer", &IFormatFile::TAG_COMPOSER},
        {"copyright", &IFormatFile::TAG_COPYRIGHT},
        {"creation_time", &IFormatFile::TAG_CREATION_TIME},
        {"date", &IFormatFile::TAG_DATE},
        {"disc", &IFormatFile::TAG_DISC},
        {"encoder", &IFormatFile::TAG_ENCODER},
        {"encoded_by", &IFormatFile::TAG_ENCODED_BY},
        {"encryption", &IFormatFile::TAG_ENCRYPTION},
        {"genre", &IFormatFile::TAG_GENRE},
        {"performer", &IFormatFile::TAG_PERFORMER},
        {"publisher", &IFormatFile::TAG_PUBLISHER},
        {"track", &IFormatFile::TAG_TRACK},
        {"service_name", &IFormatFile::TAG_SERVICE_NAME},
        {"service_provider", &IFormatFile::TAG_SERVICE_PROVIDER},
        {"variant_bitrate", &IFormatFile::TAG_VARIANT_BITRATE},
        {"filename", &IFormatFile::TAG_FILENAME},
        {"fileExtension", &IFormatFile::TAG_FILE_EXTENSION},
    };
    for (const KeyMapping& mapping : keys) {
        std::string value = GetMetadata(metadata, mapping.ffmpegKey);
        if (*mapping.key == IFormatFile::TAG_CREATION_TIME && value.empty()) {
            // Most muxers write no creation time; the file's own is the best guess (the
            // source's, not that of a temporary copy made for its text).
            value = Core::GetFileCreationDateString(m_dataInput ? m_dataInput->GetPath() : m_path);
        }
        properties.SetChildT(*mapping.key, value);
    }

    properties.SetChildT(IFormatFile::TAG_FORMAT_FILE_SIZE, static_cast<int64_t>(GetSize()));
    if (m_durationEstimated) {
        properties.SetChildT(IFormatFile::TAG_DURATION_ESTIMATED, true);
    }
    file->SetQuilexSpecificMetadata(GetMetadata(metadata, "quilexMetadata"));
    DescribeChapters(ctx, *file);
    DescribePrograms(ctx, *file);
    DescribeContainerTiming(ctx, *file);

    // iTunes stores protected tracks under the sample entries "drms" (audio) and "drmi"
    // (video); such a file plays nowhere but in Apple's players, whatever its tags say.
    const unsigned streams = ctx ? std::min<unsigned>(m_streamCount, ctx->nb_streams) : 0;
    for (unsigned i = 0; i < streams; ++i) {
        const AVStream* stream = ctx->streams[i];
        if (stream == nullptr || stream->codecpar == nullptr) {
            continue;
        }
        const uint32_t tag = stream->codecpar->codec_tag;
        const std::string fourcc = {
            static_cast<char>(tag & 0xFF), static_cast<char>((tag >> 8) & 0xFF),
            static_cast<char>((tag >> 16) & 0xFF), static_cast<char>((tag >> 24) & 0xFF)};
        if (fourcc.find("drm") != std::string::npos) {
            properties.SetChildT(IFormatFile::TAG_ENCRYPTION, IFormatFile::ENCRYPTION_APPLE_DRM);
            break;
        }
    }

    // ID3v2.3 keeps the year in TYER; ID3v2.4 and most other containers in "year"/"date".
    std::string year = GetMetadata(metadata, "year");
    if (year.empty()) {
        year = GetMetadata(metadata, "tyer");
    }
    properties.SetChildT(IFormatFile::TAG_YEAR, year);
    return file;
}

}  // namespace Quilex::Proc
