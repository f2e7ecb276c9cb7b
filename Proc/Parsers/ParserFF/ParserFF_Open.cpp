// Opening a source: extension check, UTF-16 subtitle conversion, opening the demuxer by
// path or through custom I/O, classifying the container and naming its format.
#include <algorithm>
#include <cstring>
#include <locale>

#include "Host/Charset/CharsetEncoding.h"
#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"
#include "Proc/Parsers/ParserFF/SourceConfinement.h"
#include "Proc/Parsers/ParserFF/TagText.h"

namespace Quilex::Proc {

const std::vector<std::string> g_mediaExtensions = [] {
    std::vector<std::string> all;
    for (const std::string* group :
         {&Conf::IFormatFile::GROUP_ALL_VIDEO, &Conf::IFormatFile::GROUP_ALL_AUDIO,
          &Conf::IFormatFile::GROUP_ALL_SUBTITLES, &Conf::IFormatFile::GROUP_FF_IMAGES,
          &Conf::IFormatFile::GROUP_OTHER}) {
        const std::vector<std::string> extensions = Conf::GetSupportedFormatExtensions(*group);
        all.insert(all.end(), extensions.begin(), extensions.end());
    }
    return all;
}();

namespace {

std::string ToLower(const std::string& text) {
    const std::locale locale;
    std::string lower = text;
    for (char& c : lower) {
        c = std::tolower(c, locale);
    }
    return lower;
}

const std::string DIRECTORY_REFUSAL = "Can't open file: the path is a directory, not a file";

// A refusal's description without the FFmpeg error text some carry in brackets at the end:
// the tracker hears why, the log has the detail.
std::string WithoutFFmpegText(const std::string& description) {
    const size_t bracket = description.rfind(" (");
    if (bracket == std::string::npos || description.back() != ')') {
        return description;
    }
    return description.substr(0, bracket);
}

bool IsSupportedExtension(const std::string& extensionWithoutDot) {
    return std::find(g_mediaExtensions.begin(), g_mediaExtensions.end(), extensionWithoutDot) !=
           g_mediaExtensions.end();
}

bool IsSubtitleExtension(const std::string& extensionWithoutDot) {
    static const std::vector<std::string> subtitles =
        Conf::GetSupportedFormatExtensions(Conf::IFormatFile::GROUP_ALL_SUBTITLES);
    return std::find(subtitles.begin(), subtitles.end(), extensionWithoutDot) != subtitles.end();
}

}  // namespace

std::string ParserFF::LowerExtension() const {
    return ToLower(m_tempFile.IsOpen() ? m_tempFileSourceExtension : m_path.extension());
}

void ParserFF::CheckExtension(const ioPath& path) const {
    const std::string extension = ToLower(path.extension());
    // A file without an extension (a download, a cache entry) says nothing against being
    // media: libavformat probes it by its content.
    if (extension.empty()) {
        return;
    }
    if (!IsSupportedExtension(extension.empty() ? extension : extension.substr(1))) {
        const std::string refusal = "Can't open file: unsupported file extension " + extension;
        TrackException(refusal + " found", "ParserFF");
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                                      << Core::TagFilename(path.utf8string()),
                    refusal);
    }
}

ioPath ParserFF::EncodeToTemporaryUtf8IfUtf16(const ioPath& path) {
    m_tempFileCreated = false;
    m_tempFile.Reset();
    // Only a subtitle file is converted: any other file that happens to start with the
    // UTF-16 byte-order mark is opened as it is.
    const std::string extension = ToLower(path.extension());
    if (extension.empty() || !IsSubtitleExtension(extension.substr(1))) {
        return path;
    }
    const std::string encoding = CharsetEncoding::CheckForUnicode(path);
    if (encoding != CharsetEncoding::UTF16_BE && encoding != CharsetEncoding::UTF16_LE) {
        return path;
    }
    const auto refuseTooLarge = [&] {
        TrackException("Can't open file: subtitle file larger than " +
                           std::to_string(m_settings.maxSubtitleFileBytes) + " bytes",
                       path.utf8string());
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                                      << Core::TagFilename(path.utf8string()),
                    "Can't open file: subtitle file too large");
    };
    if (path.file_size() > m_settings.maxSubtitleFileBytes) {
        refuseTooLarge();
    }
    // The copy has no name anyone could replace or that could outlive the process; the
    // demuxer opens it through its descriptor's path.
    Core::FileDescriptor copy = Core::CreateUnnamedTempFile();
    if (!CharsetEncoding::Utf8FromUtf16(path, copy.Get(), m_settings.maxSubtitleFileBytes)) {
        refuseTooLarge();  // it grew after the size was taken, or is no regular file
    }
    m_tempFile = std::move(copy);
    m_tempFileSourceExtension = path.extension();
    m_tempFileCreated = true;
    return ioPath(Core::DescriptorPath(m_tempFile.Get()));
}

void ParserFF::Open(const SP<Core::IDataInput>& input, const SettingsParser& settings) {
    m_settings = settings;
    m_dataInput.reset();
    if (!input) {
        TrackException("Can't open file: file is absent or you haven't access rights", "");
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE),
                    "Can't open file: file is absent or you haven't access rights");
    }

    // Sources without a path are probed from their bytes; files must carry a known
    // extension, checked before anything of the file is read.
    const ioPath inputPath = input->GetPath();
    m_path = inputPath;
    if (!inputPath.empty()) {
        // A folder would otherwise be refused for its "extension" or by the demuxer with a
        // system error text; say what it is.
        if (Core::IsDirectory(inputPath)) {
            TrackException(DIRECTORY_REFUSAL, inputPath.utf8string());
            Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                                          << Core::TagFilename(inputPath.utf8string()),
                        DIRECTORY_REFUSAL);
        }
        CheckExtension(inputPath);
        m_path = EncodeToTemporaryUtf8IfUtf16(inputPath);
    }

    m_container = {};
    m_firstPacketPos = -1;
    m_streams.clear();
    m_streamCount = 0;

    try {
        OpenContext(input);
    } catch (const ParserException& e) {
        TrackOpenFailure(e);
        throw;
    }

    const AVFormatContext* ctx = m_formatContext.get();
    if (!ctx->iformat || !ctx->iformat->name) {
        TrackException("Unsupported format " + LowerExtension(), "");
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_NO_INPUT_FORMAT)
                                      << Core::TagFilename(m_path.utf8string()),
                    "Unsupported format");
    }

    IdentifySource();

    if (!FindStreamInfo()) {
        m_formatContext.reset();
        m_ioContext.Reset();
        RefuseStreamInfo("Open");
    }
    ConvertLegacyTagText(m_formatContext.get(), DeclaredTagCharset(m_container.kind, m_path));

    // A lone text-subtitle stream: remember its charset for its description.
    if (m_streamCount == 1) {
        AVStream* st = m_formatContext->streams[0];
        if (st && st->codecpar && st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            const std::string charset = !m_settings.subtitleCharset.empty()
                                            ? m_settings.subtitleCharset
                                            : CharsetEncoding::DetectCharsetEncoding(m_path);
            av_dict_set(&st->metadata, Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING.c_str(),
                        charset.c_str(), 0);
        }
    }

    DetectSubtitleCodec();
    EnsureStreamTables(m_streamCount);
    m_dataInput = input;
}

void ParserFF::AnalyseOpenedContext(const AVFormatContextSP& context, const ioPath& path,
                                    const ContainerIdentity& identity,
                                    ContainerExtension& extension, const SettingsParser& settings) {
    m_settings = settings;
    m_formatContext = context;
    m_path = path;
    m_container = identity;
    m_extension = &extension;
    m_streamCount = 0;
    m_streams.clear();
    m_formatName = ReportedFormatName(m_container, *m_formatContext.get());
    if (!FindStreamInfo()) {
        m_formatContext.reset();
        m_dataInput.reset();
        RefuseStreamInfo("Open");
    }
}

void ParserFF::NoteFirstPacketPosition(int64_t position) {
    if (m_firstPacketPos < 0) {
        m_firstPacketPos = position;
    }
}

void ParserFF::TrackOpenFailure(const ParserException& failure) const {
    if (const std::string* opens = boost::get_error_info<TagOtherResources>(failure)) {
        TrackException("Unsupported format " + LowerExtension() + " (" + *opens + ")", "");
        return;
    }
    TrackException(WithoutFFmpegText(Core::GetDescription(failure)), m_path.utf8string());
}

void ParserFF::RefuseStreamInfo(const std::string& detail, const std::source_location& where) {
    TrackException("Can't find stream info " + LowerExtension(), detail);
    Core::Raise(ParserException() << TagTranscodingErrorCode(TE_STREAM_INFO_NOT_FOUND)
                                  << Core::TagFilename(m_path.utf8string())
                                  << TagMuxerID(m_formatName) << TagStreamIndex(m_streamCount),
                "Can't find stream info", where);
}

AVFormatContextSP ParserFF::OpenNewContext(const SP<Core::IDataInput>& input, SafeIOContext& io) {
    // No option is ever set; whatever libavformat leaves in the dictionary is freed.
    AVDictionary* rawOptions = nullptr;
    std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> options(&rawOptions, av_dict_free);
    if (m_path.empty()) {
        io = SafeIOContext(input.get(), FFReadCallback, nullptr, FFSeekRCallback);
        auto container = std::make_shared<AVFormatContextInputFF>(io, options.get());
        io.StopReadsBy(&container->Interrupt());
        return AVFormatContextSP(std::move(container));
    }
    return AVFormatContextSP(
        std::make_shared<AVFormatContextInputFF>(m_path, nullptr, options.get()));
}

void ParserFF::OpenContext(const SP<Core::IDataInput>& input) {
    SafeIOContext io;
    AVFormatContextSP context = OpenNewContext(input, io);
    m_ioContext = std::move(io);
    m_formatContext = std::move(context);
    // The compressed-SWF check of a source without a path reads through the input.
    m_dataInput = input;
}

void ParserFF::IdentifySource() {
    const AVFormatContext* ctx = m_formatContext.get();
    // The extension of the file the caller named, not of a temporary copy, nor of a folder.
    const std::string extension = LowerExtension();
    m_container = IdentifyContainer(ctx->iformat->name, ctx->iformat->long_name,
                                    extension.empty() ? "" : extension.substr(1));
    if (m_container.kind == ContainerKind::AVI) {
        PatchAVIHevcStreams();
    }
    m_formatName = ReportedFormatName(m_container, *ctx);
}

void ParserFF::PatchAVIHevcStreams() {
    // Some AVI writers store HEVC under the fourcc HEVC, which not every demuxer maps.
    AVFormatContext* ctx = m_formatContext.get();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVCodecParameters* par = ctx->streams[i] ? ctx->streams[i]->codecpar : nullptr;
        if (par && par->codec_id == AV_CODEC_ID_NONE &&
            par->codec_tag == MKTAG('H', 'E', 'V', 'C')) {
            par->codec_id = AV_CODEC_ID_HEVC;
            par->codec_tag = MKTAG('h', 'v', 'c', '1');
        }
    }
}

void ParserFF::Reopen(bool atStart) {
    // The old I/O context must outlive the old demuxer context, which stays open until
    // the new one is in place: locals are destroyed in reverse order.
    SafeIOContext oldIo;
    AVFormatContextSP old = m_formatContext;

    // A byte input is probed again from its first byte; the old context, which read it
    // last, is only closed from here on.
    const bool rewound = m_path.empty() && m_dataInput;
    const uint64_t oldPosition = rewound ? m_dataInput->GetPosition() : 0;
    if (rewound) {
        m_dataInput->SetPosition(0);
    }
    // A failed reopen keeps the old context in use: it must find the input where it left it.
    const auto restorePosition = [&] {
        if (rewound) {
            m_dataInput->SetPosition(oldPosition);
        }
    };
    SafeIOContext io;
    AVFormatContextSP fresh;
    try {
        fresh = OpenNewContext(m_dataInput, io);
    } catch (const ParserException& e) {
        restorePosition();
        TrackOpenFailure(e);
        throw;
    } catch (...) {
        restorePosition();
        throw;
    }
    oldIo = std::move(m_ioContext);
    m_ioContext = std::move(io);
    m_formatContext = fresh;

    AVFormatContext* ctx = fresh.get();
    int result = 0;
    do {
        result = avformat_find_stream_info(ctx, nullptr);
    } while (result == AVERROR(EAGAIN));
    if (result < 0) {
        RefuseStreamInfo("Reopen");
    }
    ConvertLegacyTagText(ctx, DeclaredTagCharset(m_container.kind, m_path));

    // Keep what the first analysis established, whatever the new probe says.
    const AVFormatContext* before = old.get();
    if (before) {
        if (before->duration != AV_NOPTS_VALUE) {
            ctx->duration = before->duration;
        }
        m_streamCount = std::min(m_streamCount, ctx->nb_streams);
        for (unsigned i = 0; i < m_streamCount && i < before->nb_streams; ++i) {
            const AVStream* was = before->streams[i];
            AVStream* now = ctx->streams[i];
            if (!was || !now) {
                continue;
            }
            if (was->duration != AV_NOPTS_VALUE) {
                now->duration = was->duration;
            }
            if (was->avg_frame_rate.num >= 1 && was->avg_frame_rate.den >= 1) {
                now->avg_frame_rate = was->avg_frame_rate;
            }
        }
    }

    if (!atStart && !IsCompressedSWF()) {
        avformat_flush(ctx);
    }
    old.reset();
    oldIo.Reset();
}

}  // namespace Quilex::Proc
