#pragma once
// The libavformat-based container parser.
//
// One ParserFF serves one source. Create opens it (extension check, UTF-16 subtitle
// conversion, by path or through custom I/O), classifies the container and runs the
// open-time analysis (probing, stream bookkeeping, start-time alignment, chapters or
// duration validation, frame-rate and bitrate correction). Afterwards the host reads
// descriptions, pulls packets with repaired timestamps and seeks.
//
// The class spans several source files by concern:
//   ParserFF.cpp                  object model, simple queries, tracker reports
//   ParserFF_Open.cpp             opening, identifying the container, reopening
//   ParserFF_Analysis.cpp         the open-time analysis and whether the duration holds
//   ParserFF_Measure.cpp          measuring durations from packets or frame headers
//   ParserFF_CutFiles.cpp         files cut short: each stream lasts to its data
//   ParserFF_Subtitles.cpp        SSA/ASS relabelling, added subtitle streams
//   ParserFF_SpecialSources.cpp   DRM refusal, compressed SWF, 360-degree video, covers
//   reading, start times, seeking, chapters, descriptions, metadata: their own files.
// What a container kind changes is decided once, in Container.cpp.
//
// Per-stream state lives in m_streams, one StreamState per stream of the context, at
// least m_streamCount of them (see EnsureStreamTables): any stream index below
// m_streamCount may index it. Never index it with an index that was not checked.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/Blob.h"
#include "Host/Core/DataInput.h"
#include "Host/Core/Exception.h"
#include "Host/Core/FileDescriptor.h"
#include "Host/Core/Packet.h"
#include "Host/Core/Path.h"
#include "Host/Core/Property.h"
#include "Host/Core/RefCount.h"
#include "Host/Core/Types.h"
#include "Host/Core/Visibility.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Host/Pipeline/ICoreTracker.h"
#include "Host/Pipeline/IParser.h"
#include "Proc/Parsers/ParserFF/Container.h"
#include "Proc/Parsers/ParserFF/DemuxerContexts.h"
#include "Proc/Parsers/ParserFF/OpenBudget.h"
#include "Proc/Parsers/ParserFF/SettingsParser.h"
#include "Proc/Parsers/ParserFF/SharedPacketScan.h"
#include "Proc/Parsers/ParserFF/StreamState.h"
#include "Proc/Parsers/ParserFF/TimeScale.h"

namespace Quilex::Proc {

// Lower-case extensions (without the dot) the parser accepts by path, built once when
// the library is loaded from the host's video, audio, subtitle, image and other groups.
extern const std::vector<std::string> g_mediaExtensions;

// What a parser built over the container parser adds to it (a DVD title's navigation): the
// reading of the packets, with timestamps of its own, and the completion of the stream
// list once the first packets are known, in place of the duration validation.
class ContainerExtension {
public:
    // Reads the next packet into `into`, which is blank; false at the end.
    virtual bool ReadPacket(AVPacket& into) = 0;
    virtual void CompleteStreams() = 0;
    // Positions reading, for the host and for the analysis (which rewinds to 0 at its end).
    virtual void Seek(Index stream, avTime time) = 0;

protected:
    ~ContainerExtension() = default;
};

class ParserFF : public virtual IParser {
public:
    using vobChapter = VOBChapter;

    // Where a packet lies, as chapter detection needs it.
    using PacketDesc = ScannedPacket;

    // The first packet of every stream, each released with ReleasePacket.
    using FirstPackets = std::vector<std::unique_ptr<AVPacket, std::function<void(AVPacket*)>>>;

    // ---------------------------------------------------------------------------------
    // Opening and analysis
    // ---------------------------------------------------------------------------------

    // Opens `input` and runs the open-time analysis. Refusals are reported to `tracker`
    // (may be null) and thrown as coded ParserExceptions; a Core::IOException without an
    // error code gets TE_IO_FAILURE. A failed open leaves nothing allocated.
    static SP<IParser> Create(const SP<Core::IDataInput>& input, const SettingsParser& settings,
                              const SP<ICoreTracker>& tracker);

    explicit ParserFF(const SP<ICoreTracker>& tracker);
    ~ParserFF() override;
    ParserFF(const ParserFF&) = delete;
    ParserFF& operator=(const ParserFF&) = delete;

    long AddRef() const override;
    long GetRefCount() const override;
    long Release() const override;

    avTime GetDuration() const override;
    avTime GetStreamDuration(Index stream) const override;
    uint64_t GetSize() const override;
    uint32_t GetStreamCount() const override;
    MediaType GetStreamType(Index stream) const override;
    Core::Property GetStatistic() const override;

    // Duration validation once the first packets are known; always true.
    bool DetectOtherInfo();
    // Releases the context, the custom I/O context and the input, and deletes a
    // temporary UTF-8 copy. Harmless to repeat.
    void Close();

    // ---------------------------------------------------------------------------------
    // For a parser built over this one
    // ---------------------------------------------------------------------------------

    // Runs the open-time analysis over a demuxer context opened elsewhere: `path` names
    // the source in messages, `identity` says what it is, and `extension` (which must
    // outlive every later call) reads its packets and completes its streams; `settings`
    // give the durations' modes and the open budget. Throws the "Can't find stream info"
    // refusal (code 40).
    void AnalyseOpenedContext(const AVFormatContextSP& context, const ioPath& path,
                              const ContainerIdentity& identity, ContainerExtension& extension,
                              const SettingsParser& settings);
    // The open demuxer context; null when none is open.
    AVFormatContext* Context() const { return m_formatContext.get(); }
    // How many of the context's streams are described (the rest are never delivered).
    void SetDescribedStreamCount(uint32_t count) { m_streamCount = count; }
    // The byte position of the source's first packet, -1 until one was read; a packet read
    // outside ReadPacket notes its own position while none is known.
    int64_t FirstPacketPosition() const { return m_firstPacketPos; }
    void NoteFirstPacketPosition(int64_t position);
    // The state of `stream`, the tables grown to hold it (a stream the demuxer created
    // after the streams were described).
    StreamState& StateGrownTo(unsigned stream) {
        EnsureStreamTables(stream + 1);
        return m_streams[stream];
    }
    // The state of `stream`; null for an index past the tables.
    StreamState* StateOf(size_t stream) {
        return stream < m_streams.size() ? &m_streams[stream] : nullptr;
    }
    const StreamState* StateOf(size_t stream) const {
        return stream < m_streams.size() ? &m_streams[stream] : nullptr;
    }
    // Grows every per-stream table to cover `count` streams (never shrinks). Called
    // whenever the described or the context's stream count grows.
    void EnsureStreamTables(unsigned count);
    // Puts the context's streams in a new order, `order[i]` being the old index of the
    // stream that becomes stream i (a permutation of all of them), and carries every
    // per-stream table along. Packets libavformat has buffered name the old indices, so
    // they are dropped (avformat_flush): the caller seeks afterwards.
    void ReorderStreams(const std::vector<unsigned>& order);

    // True when some stream of `ctx` has codec parameters with codec `id`.
    static bool IsCodecFound(const AVFormatContext* ctx, AVCodecID id);

    // Reports a refused open to the tracker, when there is one.
    void TrackException(const std::string& message, const std::string& detail) const;
    // Reports the opened file, its format and its streams' codecs to the tracker.
    void TrackStatistics() const;

    // Adds a DVD subpicture stream with container id `id`; returns its index, or -1
    // when libavformat cannot add a stream.
    int AddNewSubtitleStream(int id);

    // True for an SWF source whose file starts with the zlib-compressed signature.
    bool IsCompressedSWF() const;
    // True for a described stream of an SWF source that is an event sound: a sound stored
    // whole in one tag (DefineSound), which the demuxer delivers only when it creates its
    // stream, and which the movie plays at some frame (its timestamps are made up).
    bool IsSWFEventSound(Index stream) const;
    bool HasSWFEventSounds() const;
    // True for an SWF that can only be rewound by opening it again: a compressed one, and
    // one with event sounds (a rewind within the same demuxer skips their tags as known).
    bool IsSWFRewoundByReopening() const;
    // True when the stream is an attached picture (cover art).
    bool IsCover(Index stream) const;

protected:
    void Open(const SP<Core::IDataInput>& input, const SettingsParser& settings);
    // The path to open: a temporary UTF-8 copy of a UTF-16 subtitle file, else `path`
    // itself. The copy is an unnamed file (see m_tempFile), opened through the path
    // of its descriptor. Refuses a subtitle file above m_settings.maxSubtitleFileBytes.
    ioPath EncodeToTemporaryUtf8IfUtf16(const ioPath& path);
    // Opens the same source again in place, keeping what the first analysis found.
    // With `atStart`, the packets that probing buffered are kept, so that reading starts
    // at the first packet of the source opened again.
    void Reopen(bool atStart = false);

    // The whole open-time analysis; false when stream probing fails.
    bool FindStreamInfo();
    // The overall duration by m_settings.overallDurationMode, or UNKNOWN_DURATION.
    avTime FindOverallStreamDuration();
    // Measures the durations by reading packets and writes them into the context.
    void DetectDurationManually();

    // Relabels ASS streams whose script declares a version below 4.00+ as SSA.
    void DetectSubtitleCodec() const;

    // Refuses an MP4 whose AAC audio is stored under Apple DRM (code 38).
    void DetectM4PDRM() const;
    // Copies equirectangular spherical data of the stream into the description.
    void Detect360Metainfo(Index stream, const SP<Conf::IFormatCodecVideo>& video) const;

    // Whether the analysis detects VOB chapters in place of validating the duration:
    // VOB and VRO files.
    bool HasVOBChapters() const { return m_container.chaptersInPackets; }

private:
    // Opens m_formatContext from m_path, or through a new m_ioContext over `input`.
    void OpenContext(const SP<Core::IDataInput>& input);
    // A new demuxer context for the source, with `io` filled when it has no path.
    AVFormatContextSP OpenNewContext(const SP<Core::IDataInput>& input, SafeIOContext& io);
    // Reports a failed context open to the tracker: a demuxer refused for opening
    // other resources (TagOtherResources) as an unsupported format, anything else as an
    // unreadable file.
    void TrackOpenFailure(const ParserException& failure) const;
    // Refuses a path whose extension is not supported (code 37).
    void CheckExtension(const ioPath& path) const;
    // The lower-cased extension of the source's path with its dot, "" without one.
    std::string LowerExtension() const;
    // Identifies the opened container (m_container) and names its format.
    void IdentifySource();
    void PatchAVIHevcStreams();
    // Stream bookkeeping of the analysis: distinct ids and main streams.
    void AnalyseStreamIds();
    // Moves program-stream start times back to the first packets' dts where earlier.
    void RepairProgramStreamStartTimes(const FirstPackets& firstPackets);
    // The sum of the streams' bitrates (defaults for those without one); may decide
    // that the duration must be measured.
    int64_t EstimateTotalBitrate(bool& fix, bool& useOverall) const;
    // Reads every packet once from the current position; fills the per-stream end
    // times (AV_NOPTS_VALUE for a stream whose packets tell no time) and the packet
    // count, and tells whether any packet had a pts. Stops at the open budget, after
    // which the ends are extrapolated to the whole source from the share of it read.
    bool MeasureStreamEnds(std::vector<int64_t>& ends, int& packets);
    // The same measurement for a raw ADTS or MPEG audio file (one audio stream, cover
    // pictures aside) by walking its frame headers over large reads instead of demuxing
    // every packet. False, with nothing measured and the demuxer where it stood (rewound
    // when it had to read), when the source is no such file or its first frame cannot be
    // found. On success the demuxer stands anywhere: the caller rewinds.
    bool MeasureByFrameHeaders(std::vector<int64_t>& ends, int& packets);
    // How long `frames` pictures of a video stream last at its frame rate, in its time
    // base; 0 when that is not known.
    int64_t FramesLength(size_t stream, int64_t frames) const;
    // True once the analysis has spent what opening may read or take
    // (m_settings.maxOpenBytes, maxOpenSeconds); logged once.
    bool OpenBudgetSpent();
    // A cut download keeps the header of the whole file: where the index names samples
    // past the end of the file, each stream lasts to its last sample inside it.
    void LimitDurationsToTheSamplesInTheFile();
    // True when a single-audio-stream file holds far fewer bytes than its audio bitrate
    // needs for `duration`: its header was written for more than the file holds.
    bool IsCutShortOfItsDuration(int64_t size, avTime duration) const;
    // Where the packets at the end of a file of `size` bytes end well before the declared
    // duration (a file cut short) or well after it (a header written for less than the
    // file holds), the duration and the stream durations are where they end. Only for
    // containers libavformat can position by bytes; reads the last two megabytes of the
    // file at most, within the open budget.
    void FitDurationToTheLastPackets(int64_t size);
    // Where the packets from byte `from` to the end of the file end: nothing (no ends)
    // when the end was not reached (the budget, a read error, too many packets) or, for a
    // reading that begins `pastTheFirstPacket`, the packets' times count from where it
    // began.
    StreamEnds ReadStreamEndsFrom(int64_t from, bool pastTheFirstPacket);
    // Reports and throws the "Can't find stream info" refusal (code 40).
    [[noreturn]] void RefuseStreamInfo(
        const std::string& detail,
        const std::source_location& where = std::source_location::current());
    // The first bytes of the source, read by path or through the byte input.
    std::string ReadSourceSignature(size_t count) const;

public:
    // ---------------------------------------------------------------------------------
    // Packet reading, start times, seeking, chapters
    // ---------------------------------------------------------------------------------

    Index GetSeekStream() override;
    void Seek(Index stream, avTime time) override;
    SP<IDataPacket> Read() override;
    // Reads the next repaired packet into `into`, which must be blank; false at the end or
    // on an error (`into` is then left blank).
    bool ReadPacket(AVPacket& into);

    // The container start time in the stream's time base.
    long long CalcContainerShift(unsigned stream);

    // Reads packets until one of `stream` has a pts and describes it.
    static bool GetCurrentPacketPosition(AVFormatContext* ctx, unsigned stream, PacketDesc& desc);
    // Scans one VOB chapter (see the chapter detection).
    static bool FindEndOfChapter(AVFormatContext* ctx, long long position, long long maxBytes,
                                 long long& endPts, long long& nextPts, long long& endPos,
                                 long long& scanned, unsigned stream);

protected:
    void RestorePacketPTS(AVPacket* packet);
    void DetectRuntimeTimeshift(const AVPacket* packet);
    void DetectAndFixRepeatingAudioPts(AVPacket& packet);

    FirstPackets GetFirstPackets();
    // True while some described stream's first packet has not been read.
    bool AnyFirstPacketMissing() const;
    // Reads from where the demuxer stands until every stream has its first packet.
    void ReadFirstPackets(FirstPackets& packets);
    // Refuses a source that describes media but has no packet to read.
    [[noreturn]] void RefuseUnreadable() const;
    void DetectTimeShift(const FirstPackets& firstPackets);
    // Makes a container duration that counts from time 0 count from the container start,
    // which packet reading removes.
    void RebaseDeclaredDuration();
    // A QuickTime or MP4 duration is the span of its tracks, from the earliest start to
    // the latest end, not the movie header's rounded or end-time figure.
    void SpanTheTracks();
    // Where the audio and video end (microseconds from time 0) by the start times and
    // durations the streams carry themselves; AV_NOPTS_VALUE when none carries any.
    avTime StreamTimingsEnd() const;
    // Where the audio and video end (microseconds from time 0) by the last packets of the
    // file; AV_NOPTS_VALUE when they cannot be read. Leaves the demuxer near the end.
    avTime MeasureContentEnd();
    // The latest end of the audio and video packets from the reading position to the end
    // of the source; AV_NOPTS_VALUE when the end is too many packets away.
    avTime ReadToTheContentEnd();
    // A Matroska file cut short (its cues or its Segment run past the end of the file)
    // lasts as long as the content inside it.
    void LimitMatroskaDurationToItsContent(int64_t size);
    // Moves the reading to the keyframe at or before `time` (microseconds, the container's
    // timeline) by an index of the source's keyframes taken without demuxing; false where
    // there is none to take (any source but FLV) and the index holds no later keyframe.
    bool PositionAtIndexedKeyframe(avTime time);
    void GetFirstPacketExtradata(const FirstPackets& firstPackets);

    bool IsBinarySeek() const;
    bool BinarySeek(Index stream, avTime time) const;
    // Rewinds for the open-time analysis; libavformat's result (negative on failure).
    // Like Seek, it reopens a compressed SWF, replacing m_formatContext: pointers to the
    // old context are invalid afterwards.
    int SeekToZero();

    bool DetectVOBChapters();
    bool DetectVOBChapters(unsigned stream, std::vector<long long>& durations);

private:
    // Moves a packet of the plain path onto its stream's timeline: MPEG-TS wrap, start
    // shift, seek time for untimed packets.
    void ShiftToTimeline(AVPacket& packet, const AVStream& st);
    // Adds the shift of the VOB/VRO chapter that holds the packet's byte position.
    void ApplyChapterShift(AVPacket& packet);
    // Keeps the last palette of the stream and attaches it to packets without one.
    void CarryPalette(AVPacket& packet);
    // The stream's conversion to microseconds, made anew when its time base changed.
    const TimeScale& TimeScaleOf(unsigned stream, AVRational timeBase);

    // Reads the packets stream probing has buffered, before the first rewind drops them:
    // where each stream starts (StreamState::start) and the palettes of paletted video.
    void NoteOpeningPackets();

    // Timestamp seek back to the first packets of the source; true on success.
    bool RewindToEarliestStart();
    // The stream whose start a rewind seeks to (see StreamState::start), -1 when none is known.
    int RewindStream() const;
    // Byte seek to 0, where the demuxer allows byte seeks.
    bool RewindToFirstByte();
    // After a jump: no stream stands anywhere yet, and none has a packet before the next.
    void ForgetDeliveredTimes();
    void ForgetLastPts();
    // True when stream probing saw a packet of some stream (see StreamState::start).
    bool SawOpeningPackets() const;
    // Opens the source again, at its start: for rewinds that libavformat cannot make or
    // that it reports made while its demuxer stays at the end (a seek head naming
    // elements that are not there). False when the source cannot be opened again.
    bool ReopenAtStart();
    // Refuses a seek to a negative time, on a stream out of range, into a picture, or on
    // a stream the container does not seek on; before anything of the reading changes.
    void CheckSeekArguments(Index stream, avTime time);
    [[noreturn]] void RaiseSeekError(
        Index stream, const std::string& description,
        const std::source_location& where = std::source_location::current()) const;
    // One positioning request, as Seek worked it out: the stream, the time (microseconds)
    // and the target on the stream's delivered timeline (its time base), whether the
    // reader stands before the target, and whether to position by bytes.
    struct SeekRequest {
        Index stream = 0;
        avTime time = 0;
        int64_t target = 0;
        bool ahead = false;
        bool byteSeek = false;
    };
    // Positions the demuxer by the strategies of the source; true on success.
    bool PositionDemuxer(const SeekRequest& request);
    // The timestamp seek on one stream: ahead of the reader the keyframe at or after the
    // target, else (or when there is none after it) the one at or before it.
    bool SeekStreamTimestamp(const SeekRequest& request);
    // The demuxer's timestamp of a time on the delivered timeline of `stream`, both in
    // its time base: packet reading removes the stream's shift, seeking adds it back.
    int64_t ToDemuxerTimestamp(Index stream, int64_t ts) const;
    // The demuxer's time (microseconds) of a time on the delivered timeline.
    avTime ToDemuxerTime(avTime time) const;
    // Where reading stands: the last packet ReadPacket took from the demuxer since the
    // last seek, with the demuxer's own timestamps; stream -1 when none was taken.
    struct ReadPosition {
        int stream = -1;
        int64_t pos = -1;
        int64_t dts = AV_NOPTS_VALUE;  // else its pts
    };
    // What packet reading carries from one packet to the next, saved before a seek so
    // that a seek which fails can give it back.
    struct ReadingState {
        std::vector<StreamReading> streams;
        ReadPosition position;
    };
    ReadingState SaveReadingState() const;
    // After a failed seek: the demuxer back right after the last packet delivered (or
    // where the last good seek put it), and the reading state as it was.
    void RestoreReadingState(ReadingState state);
    // Reads from the demuxer up to the packet at `position`; the first packet found past
    // it instead is kept for the next read. False when neither comes.
    bool SkipThrough(const ReadPosition& position);

    // Chapter detection of one stream as a scan that can share the demuxer with the
    // other streams' scans: the chapters, shifted, and their total length.
    static ScanTask<bool> ScanVOBChapters(StreamScan& scan, long long size,
                                          std::vector<vobChapter>& chapters, long long& total);
    static ScanTask<bool> ScanToEndOfChapter(StreamScan& scan, long long position,
                                             long long maxBytes, long long& endPts,
                                             long long& nextPts, long long& endPos,
                                             long long& scanned);
    // The index of the last byte-rate probe of a long chapter that still agrees with the
    // rate measured so far; `failed` when a probe could not be read.
    static ScanTask<long long> ProbeChapterEnd(StreamScan& scan, long long size, long long startPos,
                                               long long endPos, long long endPts,
                                               long long nextPts, bool& failed);
    // Appends a scanned stream's chapters and its duration (microseconds).
    void AddVOBChapters(unsigned stream, const std::vector<vobChapter>& chapters, long long total,
                        std::vector<long long>& durations);
    struct StreamChapters;
    // Runs chapter scans until they end or the open budget is spent.
    void RunWithinOpenBudget(const std::vector<ScanJob>& jobs);
    // Gives audio chapters the shift of the video chapter of the same cell.
    void AlignChapterShifts(unsigned videoStream);

    // The opening palettes were noted (some stream is paletted video): seeks to the start
    // bring them back.
    bool m_openingPalettesNoted = false;
    // See ReadPosition; cleared by every seek.
    ReadPosition m_readPosition;
    // Streams the demuxer created after the streams were described, whose packets reading
    // drops: each is logged once.
    std::set<int> m_undescribedStreams;
    // A packet taken from the demuxer while seeking, not yet delivered: the next
    // ReadPacket starts with it. Dropped by every seek.
    FF::PacketPtr m_pendingPacket;
    // What Read reads into before the packet's reference moves to the object delivered,
    // and the objects delivered, reused once the host lets them go.
    FF::PacketPtr m_readPacket;
    DataPacketPool m_packetPool;
    // The last seek that succeeded, for a failed one to return to.
    std::optional<SeekRequest> m_lastSeek;
    // Set by a rewind to the start, cleared by the next packet read: a source that had
    // packets and has none right after a rewind was not rewound.
    bool m_rewoundToStart = false;

public:
    // ---------------------------------------------------------------------------------
    // Descriptions, metadata, detection
    // ---------------------------------------------------------------------------------

    SP<const Conf::IFormatFile> GetFormatFile() const override;
    SP<const Conf::IFormatCodec> GetStreamExtInfo(Index stream) const override;
    // A fresh file description, for a derived parser to complete.
    SP<Conf::IFormatFile> DescribeFile() const;
    // A fresh description of the stream; never null (undefined when not describable).
    SP<Conf::IFormatCodec> GetFormatCodec(Index stream) const;

protected:
    // Shares the file's bitrate among streams that have none.
    void DetectBitrate();
    // The average rate of a raw video stream whose demuxer declares only its own default.
    void RateRawVideoByItsPackets(const FirstPackets& firstPackets);
    // Replaces clearly wrong average frame rates by measured ones.
    void DetectFPS();
    // Remembers the encoder delay that the first packet of each stream announces.
    void NoteInitialPadding(const FirstPackets& firstPackets);

private:
    // The kind-specific part of a description; null when the stream cannot be described.
    SP<Conf::IFormatCodec> DescribeVideo(Index index, const AVStream* stream) const;
    SP<Conf::IFormatCodec> DescribeAudio(Index index, const AVStream* stream) const;
    SP<Conf::IFormatCodec> DescribeSubtitle(const AVStream* stream) const;
    // What every built description carries: id, encoder hints, container, metadata,
    // main and default flags, extradata, duration.
    void CompleteDescription(Index index, const AVStream* stream,
                             const SP<Conf::IFormatCodec>& description) const;
    // Leading samples that a decoder of the stream drops (encoder delay).
    int64_t InitialPaddingOf(Index index, const AVCodecParameters* par) const;
    // The open context's stream `index`, null when there is none.
    AVStream* StreamAt(Index index) const;
    // True when a measured rate matches the stream's declared one (or its field rate).
    static bool AgreesWithDeclaredRate(int64_t rate, const AVStream* stream);
    // Sets the stream's average frame rate to the measured `rate`/1.
    void ReplaceFrameRate(Index index, int64_t rate);

protected:
    // ---------------------------------------------------------------------------------
    // Fields
    // ---------------------------------------------------------------------------------

    RefCountImpl m_refCount;
    uint32_t m_streamCount = 0;
    ioPath m_path;
    // Per stream: everything the parser keeps of it (see the note at the top).
    mutable std::vector<StreamState> m_streams;
    // Decoding times are shifted per stream (StreamState::dtsShift): MPEG-TS, or a
    // subtitle stream was added.
    bool m_shiftsDecodingTimes = false;
    int64_t m_firstPacketPos = -1;
    std::string m_formatName;
    AVFormatContextSP m_formatContext;
    SP<Core::IDataInput> m_dataInput;
    // What kind of container the source is, known once it is opened.
    ContainerIdentity m_container;
    // What a parser built over this one adds; null for a source of its own.
    ContainerExtension* m_extension = nullptr;
    bool m_tempFileCreated = false;
    // The unnamed UTF-8 copy m_path names (through /proc/self/fd), and the extension of
    // the file it copies, which the messages quote.
    Core::FileDescriptor m_tempFile;
    std::string m_tempFileSourceExtension;
    int32_t m_chapterStream = -1;
    bool m_invalidStreamIds = false;
    bool m_repeatingAudioPts = false;
    uint64_t m_audioPtsChecks = 0;
    avTime m_minStreamDuration = UNKNOWN_DURATION;
    avTime m_maxStreamDuration = UNKNOWN_DURATION;
    SafeIOContext m_ioContext;
    SettingsParser m_settings;
    SP<ICoreTracker> m_tracker;
    OpenBudget m_openBudget;
    // The analysis stopped at its budget: the duration is an estimate.
    bool m_durationEstimated = false;
};

// ---------------------------------------------------------------------------------
// Metadata (descriptions, metadata, detection)
// ---------------------------------------------------------------------------------

// One value of a dictionary (key compared without case, as a prefix), in UTF-8.
std::string GetMetadata(AVDictionary* m, const char* key);
// The whole dictionary as a tree with an empty root name.
Core::Property GetMetadata(AVDictionary* m);
// The dictionary as the stream-metadata subtree.
Core::Property ParseStreamMetadata(const AVDictionary* m);

}  // namespace Quilex::Proc
