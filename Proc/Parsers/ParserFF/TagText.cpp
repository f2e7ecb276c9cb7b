#include "Proc/Parsers/ParserFF/TagText.h"

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

#include "Host/Charset/CharsetEncoding.h"

namespace Quilex::Proc {

namespace {

// Every metadata dictionary of the source.
std::vector<AVDictionary**> Dictionaries(AVFormatContext* ctx) {
    std::vector<AVDictionary**> all{&ctx->metadata};
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (ctx->streams[i]) {
            all.push_back(&ctx->streams[i]->metadata);
        }
    }
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
        if (ctx->chapters[i]) {
            all.push_back(&ctx->chapters[i]->metadata);
        }
    }
    for (unsigned i = 0; i < ctx->nb_programs; ++i) {
        if (ctx->programs[i]) {
            all.push_back(&ctx->programs[i]->metadata);
        }
    }
    return all;
}

// The values of `dictionary` that are not UTF-8, joined by line breaks onto `text`;
// false when it has none.
bool GatherLegacyText(const AVDictionary* dictionary, std::string& text) {
    bool found = false;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (!CharsetEncoding::IsValidUtf8(entry->value)) {
            text.append(entry->value).push_back('\n');
            found = true;
        }
    }
    return found;
}

// A copy of `dictionary` with its legacy values in UTF-8, in the same order (a file may
// hold one key more than once).
AVDictionary* Converted(const AVDictionary* dictionary, const std::string& charset) {
    AVDictionary* copy = nullptr;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        const std::string value = CharsetEncoding::IsValidUtf8(entry->value)
                                      ? std::string(entry->value)
                                      : CharsetEncoding::ToUtf8(entry->value, charset);
        av_dict_set(&copy, entry->key, value.c_str(), AV_DICT_MULTIKEY);
    }
    return copy;
}

// RIFF chunks looked at before giving up on a CSET chunk: it stands among the header
// chunks, well before the media data.
constexpr int MAX_RIFF_CHUNKS = 64;

uint32_t LittleEndian32(const char* bytes) {
    return AV_RL32(reinterpret_cast<const unsigned char*>(bytes));
}

// The charset name of a Windows code page number.
std::string CodePageCharset(unsigned codePage) {
    if (codePage == 0) {
        return {};  // "the default": nothing declared
    }
    if (codePage == 65001) {
        return CharsetEncoding::UTF8;
    }
    if (codePage == 10000) {
        return CharsetEncoding::MAC_ROMAN;
    }
    if (codePage == 936) {
        return CharsetEncoding::GB18030;  // reads all of GBK
    }
    if (codePage >= 1250 && codePage <= 1258) {
        return "WINDOWS-" + std::to_string(codePage);
    }
    return "CP" + std::to_string(codePage);
}

// The code page of the CSET chunk at the top level of a RIFF file, or in one of its LIST
// chunks; 0 without one.
unsigned RiffCodePage(std::ifstream& in) {
    std::array<char, 12> head{};
    if (!in.read(head.data(), head.size()) || std::memcmp(head.data(), "RIFF", 4) != 0) {
        return 0;
    }
    for (int chunk = 0; chunk < MAX_RIFF_CHUNKS; ++chunk) {
        std::array<char, 8> header{};
        if (!in.read(header.data(), header.size())) {
            return 0;
        }
        const uint32_t size = LittleEndian32(header.data() + 4);
        if (std::memcmp(header.data(), "CSET", 4) == 0) {
            std::array<char, 2> codePage{};
            return size >= 2 && in.read(codePage.data(), 2)
                       ? AV_RL16(reinterpret_cast<const unsigned char*>(codePage.data()))
                       : 0;
        }
        if (std::memcmp(header.data(), "LIST", 4) == 0 && size >= 4) {
            in.seekg(4, std::ios::cur);  // into the list: its chunks follow its type
            continue;
        }
        in.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
    }
    return 0;
}

}  // namespace

std::string DeclaredTagCharset(ContainerKind kind, const ioPath& path) {
    if ((kind != ContainerKind::AVI && kind != ContainerKind::WAV) || path.empty()) {
        return {};
    }
    std::ifstream in(path.utf8string(), std::ios::binary);
    return in ? CodePageCharset(RiffCodePage(in)) : std::string();
}

void ConvertLegacyTagText(AVFormatContext* ctx, const std::string& declared) {
    if (!ctx) {
        return;
    }
    std::vector<AVDictionary**> withLegacyText;
    std::string legacy;
    for (AVDictionary** dictionary : Dictionaries(ctx)) {
        if (GatherLegacyText(*dictionary, legacy)) {
            withLegacyText.push_back(dictionary);
        }
    }
    if (legacy.empty()) {
        return;
    }
    const std::string charset =
        declared.empty() ? CharsetEncoding::DetectLegacyTextCharset(legacy) : declared;
    for (AVDictionary** dictionary : withLegacyText) {
        AVDictionary* converted = Converted(*dictionary, charset);
        av_dict_free(dictionary);
        *dictionary = converted;
    }
}

}  // namespace Quilex::Proc
