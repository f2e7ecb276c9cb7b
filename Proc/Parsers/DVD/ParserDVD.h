#pragma once
// DVD sources: the input context that reads one title of a disc through the DVD
// navigation library, and the parser of one title.
//
//     SP<IParser> title = ParserDVD::Create(input);  // input path "dvd:///media/DISC:title=1"
//
// A title is read by libavformat's MPEG program stream demuxer over custom I/O whose
// callbacks are the navigation library's (DVDProtocol), so that cells come in playback
// order whatever the VOB files look like. The parser rebases the packets onto the
// navigation's playback clock: a title whose MPEG timestamps restart at cell boundaries
// still comes out on one continuous timeline.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Host/Core/Packet.h"
#include "Host/Core/Path.h"
#include "Host/Core/Visibility.h"
#include "Host/DVDNav/DVDWrapperContext.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/DVD/DVDRules.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

// One disc, and at most one open title demuxer over it. Shared by a title parser and,
// for a whole disc, by the DVD reader and the title parsers it makes one after another.
class AVFormatContextInputDVD : public AVFormatContextContainer {
public:
    // Opens the disc (and the title) a DVD path names. Throws ParserException
    // "Incorrect format of path" for a path without the prefix or with a disc part
    // longer than 2048 bytes, "Can't open DVD" (code 37) when the disc cannot be opened,
    // and the errors of OpenTitle.
    static std::shared_ptr<AVFormatContextInputDVD> OpenDVD(const ioPath& path);

    AVFormatContextInputDVD() = default;  // empty; use OpenDVD
    ~AVFormatContextInputDVD() override;

    // Opens the disc of `path` (replacing a disc opened before) and its title, if the
    // path names one.
    void OpenContext(const ioPath& path);
    // Closes the open title, then opens `title` (1..100) unless it is 0. Reopening the
    // current title starts it again from its first byte. Throws ParserException (code
    // 37) "Can't open title" or "Can't open dvd: ..." and MemoryException; after a
    // failure no title is open and nothing is left allocated.
    void OpenTitle(Index title);
    // Closes the open title's demuxer, if any.
    void CloseTitle();
    // The navigation context, owned by this object; null before OpenContext.
    DVDWrapperContext* GetContextDVD() const { return m_dvdContext.get(); }

private:
    std::unique_ptr<DVDWrapperContext> m_dvdContext;
    // The custom I/O context of the open title (libavformat does not free one a caller
    // supplies); freed after the demuxer is closed.
    FF::IOContextPtr m_titleIO;
};

// A title of a DVD: the container parser over the title's program stream, with the
// navigation's stream table, languages and duration, and packets rebased onto the
// navigation's playback clock.
class ParserDVD : public RefCounted<IParser>, private ContainerExtension {
public:
    // Opens the title that the input's path names ("dvd://DISC:title=N"). A path without
    // a title (or title 0) is refused with ParserException "Can't open title" (code 37).
    // `settings` apply as to a file: the durations' modes and the open budget, counted in
    // bytes of the title read.
    static SP<IParser> Create(const SP<Core::IDataInput>& input,
                              const SettingsParser& settings = SettingsParser());
    // A parser over the title open in `context` (the DVD reader's way); the context
    // must have a title open.
    static SP<IParser> Create(const std::shared_ptr<AVFormatContextInputDVD>& context,
                              const SettingsParser& settings = SettingsParser());

    ParserDVD();
    ~ParserDVD() override;
    ParserDVD(const ParserDVD&) = delete;
    ParserDVD& operator=(const ParserDVD&) = delete;

    avTime GetDuration() const override { return m_parser->GetDuration(); }
    avTime GetStreamDuration(Index stream) const override {
        return m_parser->GetStreamDuration(stream);
    }
    uint64_t GetSize() const override { return m_parser->GetSize(); }
    SP<const Conf::IFormatFile> GetFormatFile() const override;
    uint32_t GetStreamCount() const override { return m_parser->GetStreamCount(); }
    MediaType GetStreamType(Index stream) const override { return m_parser->GetStreamType(stream); }
    SP<const Conf::IFormatCodec> GetStreamExtInfo(Index stream) const override {
        return m_parser->GetStreamExtInfo(stream);
    }
    Index GetSeekStream() override { return m_parser->GetSeekStream(); }
    Core::Property GetStatistic() const override;
    void Seek(Index stream, avTime time) override;
    SP<IDataPacket> Read() override;

private:
    void Open(const SP<Core::IDataInput>& input, const SettingsParser& settings);
    void OpenContext(const std::shared_ptr<AVFormatContextInputDVD>& context,
                     const SettingsParser& settings);
    // The title's demuxer context, null when none is open.
    AVFormatContext* Context() const { return m_parser->Context(); }
    // The navigation context behind the open demuxer; null when none is open.
    DVDWrapperContext* Navigation() const;
    [[noreturn]] void RaiseSeekError(Index stream, const std::string& description) const;

    // What the title adds to the container parser.
    bool ReadPacket(AVPacket& into) override;
    // Completes the stream list and the stream parameters from the navigation data.
    void CompleteStreams() override;

    // Parts of CompleteStreams.
    void ReadUntilLateStreamsAppear(DVDWrapperContext& dvd);
    void CompleteAudioParameters(DVDWrapperContext& dvd);
    void AddSubpictureStreams(DVDWrapperContext& dvd);
    void PutLanguagesAndDiscard(DVDWrapperContext& dvd);
    // Puts the streams in the order of the title's stream table (video, audio tracks,
    // subpicture streams, the NAV packets; those the title does not offer last) and
    // describes those it offers.
    void OrderStreamsAsTheTitle(DVDWrapperContext& dvd);
    TitleStreamRank RankInTheTitle(DVDWrapperContext& dvd, const AVStream& st) const;

    // Parts of ReadPacket.
    // Reads the next packet of a stream that the parser delivers; null at the end.
    FF::PacketPtr ReadKnownPacket();
    // The offset to subtract from the packet's timestamps. The reference stream's offset
    // is taken from the navigation clock after open or seek and follows the jumps of its
    // timestamps; every other audio or video stream follows its own jumps.
    int64_t FollowNavigationClock(const AVPacket& packet);
    // Keeps every stream's dts strictly increasing.
    void KeepDtsIncreasing(AVPacket& packet);
    // Forgets every timestamp expectation (after a seek).
    void ResetTimestamps();
    // Grows the per-stream clocks (and the container parser's tables) to every stream.
    void EnsureStreamClocks();

    // Parts of Seek.
    // Back to the title's first packet.
    void SeekToStart(int index);
    // Moves reading to a byte of the title and reads up to the first timed packet, which
    // is kept to be delivered next. Returns its time (AV_NOPTS_VALUE when no timed packet
    // follows); nullopt when the demuxer refused the seek.
    std::optional<avTime> SeekToByte(int index, int64_t position);

    // The container parser over the title's program stream.
    SP<ParserFF> m_parser;
    SP<Core::IDataInput> m_dataInput;
    ioPath m_path;

    // Where one stream stands on the playback clock.
    struct StreamClock {
        // Where the stream's next packet is expected to start (its last pts plus
        // duration), AV_NOPTS_VALUE when unknown: a packet elsewhere is a jump.
        int64_t expectedPts = AV_NOPTS_VALUE;
        int64_t nextDts = AV_NOPTS_VALUE;
        int64_t lastDts = AV_NOPTS_VALUE;
        // The offset of its packets (AV_NOPTS_VALUE: none yet), and whether it is to take
        // the reference's at its next jump (the reference took a new one from the
        // navigation).
        int64_t offset = AV_NOPTS_VALUE;
        bool reanchor = false;
    };
    std::vector<StreamClock> m_clocks;
    int64_t m_lastNavTime = AV_NOPTS_VALUE;  // 90 kHz
    int64_t m_ptsOffset = AV_NOPTS_VALUE;    // 90 kHz, subtracted from every pts and dts
    int32_t m_referenceStream = -1;
    SP<IDataPacket> m_pendingPacket;

    SubpictureTable m_subpictures{};
    // Container ids of the subpicture streams this parser added (the demuxer did not
    // announce them), whose packets it reassembles into whole units.
    std::set<int> m_addedSubpictureIds;
    std::map<int, SubpictureAssembler> m_assemblers;  // by container id
};

}  // namespace Quilex::Proc
