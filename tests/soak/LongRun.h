#pragma once
// What the long runs do with one medium, and the media they do it with (tests/media/
// soak.list): open through the plug-in's factory, describe, read to the end, seek to the
// middle and read to the end again, summed up in a Fingerprint that two runs of the same
// file must share.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/DataInput.h"
#include "Host/Core/Packet.h"
#include "Host/Core/Property.h"
#include "Host/Core/RefCount.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/Pipeline/ICoreTracker.h"
#include "Proc/Parsers/ParserFF/Export.h"
#include "support/TestMedia.h"

namespace test {

inline constexpr const char* DISC_TITLE = "dvd_disc title 3";

// One file of every container kind the parser treats its own way, and a DVD title (the
// NTSC title of the disc tests/media/dvd.list authors).
inline const std::vector<std::string>& LongRunMedia() {
    static const std::vector<std::string> names = {
        "soak.mp4",       "soak.mkv", "soak.ts",  "soak.vob", "soak.avi",
        "soak.flv",       "soak.aac", "soak.mp3", "soak.ogg", "soak_cp1251.srt",
        "soak_utf16.srt", "soak.ass", DISC_TITLE,
    };
    return names;
}

// The path a host would open for one of LongRunMedia(); "" (with a test failure) when the
// medium was not made.
inline std::string LongRunPath(const std::string& name) {
    if (name == DISC_TITLE) {
        const std::string ifo = GeneratedMedia("dvd_disc/VIDEO_TS/VIDEO_TS.IFO");
        return ifo.empty() ? std::string() : "dvd://" + GeneratedMediaDir() + "/dvd_disc:title=3";
    }
    return GeneratedMedia(name);
}

// A whole number from the environment, `fallback` when unset or not a number.
inline long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    char* end = nullptr;
    const long value = text ? std::strtol(text, &end, 10) : 0;
    return (text && *text && end && *end == '\0' && value > 0) ? value : fallback;
}

// Order-sensitive 64-bit FNV-1a over packet fields and payloads.
class Checksum {
public:
    void Add(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) {
            m_value = (m_value ^ bytes[i]) * 0x100000001b3ULL;
        }
    }
    template <class T>
    void AddValue(T value) {
        Add(&value, sizeof value);
    }
    uint64_t Value() const { return m_value; }

private:
    uint64_t m_value = 0xcbf29ce484222325ULL;
};

// Everything a host learns from one pass over a medium.
struct Fingerprint {
    std::vector<Quilex::Core::Property> descriptions;  // the file's, then every stream's
    std::vector<std::vector<uint8_t>> extradata;       // per stream
    std::vector<int64_t> durations;                    // the file's, then every stream's
    std::vector<std::string> trackerEvents;
    size_t packets = 0;  // read from the start to the end
    uint64_t packetSum = 0;
    size_t packetsAfterSeek = 0;  // read from the middle to the end
    uint64_t packetSumAfterSeek = 0;

    bool operator==(const Fingerprint&) const = default;

    // Which part differs from `other`, for a failure message.
    std::string Difference(const Fingerprint& other) const {
        if (descriptions != other.descriptions) return "descriptions";
        if (extradata != other.extradata) return "extradata";
        if (durations != other.durations) return "durations";
        if (trackerEvents != other.trackerEvents) return "tracker events";
        if (packets != other.packets || packetSum != other.packetSum) {
            return "packets from the start (" + std::to_string(packets) + " vs " +
                   std::to_string(other.packets) + ")";
        }
        if (packetsAfterSeek != other.packetsAfterSeek ||
            packetSumAfterSeek != other.packetSumAfterSeek) {
            return "packets after the seek (" + std::to_string(packetsAfterSeek) + " vs " +
                   std::to_string(other.packetsAfterSeek) + ")";
        }
        return "nothing";
    }
};

// Records the events of one parser's life, as a host's tracker would.
class ListTracker : public Quilex::RefCounted<Quilex::ICoreTracker> {
public:
    void TrackEvent(const std::string& key,
                    const std::map<std::string, std::string>& values) override {
        std::string line = key;
        for (const auto& [name, value] : values) {
            // A UTF-16 subtitle is opened through a temporary copy named afresh each time.
            if (name != Quilex::ICoreTracker::CORE_FILENAME) {
                line += " " + name + "=" + value;
            }
        }
        events.push_back(line);
    }
    void TrackException(const std::string& key, const std::string& message,
                        const std::string& detail) override {
        events.push_back(key + " " + message + " " + detail);
    }
    std::vector<std::string> events;
};

// A file travels as a file input; a DVD title path, as a host passes it, in a byte input
// that carries nothing but the path.
inline Quilex::SP<Quilex::Proc::IParser> OpenThroughFactory(
    const std::string& path, const Quilex::SP<Quilex::ICoreTracker>& tracker = nullptr) {
    const bool title = path.rfind("dvd://", 0) == 0;
    return Quilex::Proc::CreateParserFF(
        title ? Quilex::Core::DataInputMemory::Create(nullptr, 0, Quilex::ioPath(path))
              : Quilex::Core::DataInputFile::Create(path),
        Quilex::Proc::SettingsParser(), tracker);
}

// Reads up to `limit` packets, adding each one's fields and bytes to `sum`; returns the
// count read.
inline size_t ReadPackets(Quilex::Proc::IParser& parser, Checksum& sum, size_t limit = SIZE_MAX) {
    size_t count = 0;
    for (; count < limit; ++count) {
        const Quilex::SP<Quilex::IDataPacket> packet = parser.Read();
        if (!packet) {
            break;
        }
        sum.AddValue(packet->GetStreamIndex());
        sum.AddValue(packet->GetPts());
        sum.AddValue(packet->GetDts());
        sum.AddValue(packet->GetDuration());
        sum.AddValue(packet->IsKeyFrame());
        const AVPacket* av = packet->GetAVPacket();
        if (av && av->size > 0) {
            sum.Add(av->data, static_cast<size_t>(av->size));
        }
    }
    return count;
}

// The middle of the parser's duration on its seek stream.
inline void SeekToMiddle(Quilex::Proc::IParser& parser) {
    const Quilex::avTime duration = parser.GetDuration();
    parser.Seek(parser.GetSeekStream(), duration > 0 ? duration / 2 : 0);
}

inline void Describe(const Quilex::Proc::IParser& parser, Fingerprint& print) {
    Quilex::Core::Property file = parser.GetFormatFile()->Properties();
    // Without a creation time of its own a file reports that of the path opened, which for
    // a UTF-16 subtitle is its temporary UTF-8 copy, made afresh at every open.
    file.RemoveChild(Quilex::Conf::IFormatFile::TAG_CREATION_TIME);
    print.descriptions.push_back(file);
    print.durations.push_back(parser.GetDuration());
    for (Quilex::Index i = 0; i < parser.GetStreamCount(); ++i) {
        const auto description = parser.GetStreamExtInfo(i);
        print.descriptions.push_back(description->Properties());
        const auto extradata = description->GetExtradata();
        print.extradata.emplace_back();
        if (extradata) {
            print.extradata.back().assign(extradata->GetDataConst(),
                                          extradata->GetDataConst() + extradata->GetSize());
        }
        print.durations.push_back(parser.GetStreamDuration(i));
    }
}

// The whole pass: open, describe, read to the end, seek to the middle, read to the end.
inline Fingerprint TakeFingerprint(const std::string& path) {
    Fingerprint print;
    const auto tracker = Quilex::MakeRef<ListTracker>();
    const auto parser = OpenThroughFactory(path, tracker);
    Describe(*parser, print);
    Checksum fromStart;
    print.packets = ReadPackets(*parser, fromStart);
    print.packetSum = fromStart.Value();
    SeekToMiddle(*parser);
    Checksum fromMiddle;
    print.packetsAfterSeek = ReadPackets(*parser, fromMiddle);
    print.packetSumAfterSeek = fromMiddle.Value();
    print.trackerEvents = tracker->events;
    return print;
}

}  // namespace test
