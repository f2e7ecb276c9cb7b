#pragma once
// What kind of container a source is, worked out once when it is opened, and the ways in
// which the parser treats that kind differently from the rest. Everything after the
// open asks these by name instead of looking at the demuxer's names or the path again.
#include <string>

extern "C" {
struct AVFormatContext;
}

namespace Quilex::Proc {

// The demuxer families the parser handles in their own way.
enum class ContainerKind {
    Other,
    QuickTime,        // mov, mp4, m4a, 3gp, 3g2, mj2
    Matroska,         // Matroska and WebM
    TransportStream,  // MPEG-TS
    ProgramStream,    // MPEG-PS, VOB, VRO
    ElementaryVideo,  // a raw MPEG-1/2 video stream
    FlashVideo,       // FLV
    ShockwaveFlash,   // SWF
    AVI,
    ASF,
    MP3,
    ADTS,
    WAV,
    AIFF,
    WavPack,
    APNG,
    MXF,
    ImageSequence,  // image2, image2pipe
    SAMI,
};

struct ContainerIdentity {
    ContainerKind kind = ContainerKind::Other;
    // The source file's extension, lower case and without its dot.
    std::string extension;

    bool Is(ContainerKind family) const { return kind == family; }
    // The demuxer reads pictures (an image file or a sequence of them): one frame, no
    // timeline to seek in, the file's own size.
    bool pictures = false;
    // A DVD-Video or DVD-VR program stream (.vob, .dat, .vro): its timeline is rebuilt
    // from the chapters found in its packets, whose timestamps restart in every cell.
    bool chaptersInPackets = false;
    // Positioned by byte offsets: timestamps are no guide to where a time lies (DVD
    // program streams, surveillance raw H.264, Alias PIX pictures).
    bool seeksByBytes = false;
    // A .vob file: the duration is its size over its bitrate, however the packets run.
    bool durationFromByteRate = false;
    // A raw H.264 surveillance recording (.dav): no timestamps worth trusting, packet
    // times are made up while reading and the duration is the sum of packet durations.
    bool timestampsMadeUp = false;
    // An FLV file read tag by tag: every packet starts a tag at its byte position, where
    // the demuxer resumes reading as from the start, and the tags can be walked for the
    // keyframes (not a live RTMP stream).
    bool flvTags = false;
    // A declared duration is checked against where the packets at the end of the file
    // end (a file cut short, a header written for less). Not where the container has a
    // rule of its own for that (the QuickTime sample tables, the Matroska cues and
    // Segment size, the frame walk of MPEG audio and ADTS, the movie timeline of SWF),
    // where libavformat measures the end itself (MPEG-TS and -PS), nor where packet times
    // count from where the demuxer began reading (AVI without an index, sources whose
    // times are made up) or a jump by bytes does not land on packets (pictures).
    bool durationCheckedAtTheEnd = false;
};

// The identity of a container from the demuxer's short name (a comma-separated list),
// its long name and the source file's extension (lower case, without the dot; empty for
// a source without a path or a file without an extension).
ContainerIdentity IdentifyContainer(const char* shortName, const char* longName,
                                    const std::string& extension);

// The format name reported for the opened source: the demuxer's short name, or for some
// families the name of the flavour its extension and codecs tell (WebM, MOV, 3GP, ...).
std::string ReportedFormatName(const ContainerIdentity& identity, const AVFormatContext& ctx);

}  // namespace Quilex::Proc
