// The DVD input context and the title parser's object model, opening and closing.
#include "Proc/Parsers/DVD/ParserDVD.h"

#include <glog/logging.h>

#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "Host/Core/Volume.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Proc/Parsers/ParserFF/SourceConfinement.h"

namespace Quilex::Proc {

namespace {

// The read buffer of a title's custom I/O: twenty sectors.
constexpr int TITLE_BUFFER_SIZE = 40960;

}  // namespace

// ---------------------------------------------------------------------------------
// AVFormatContextInputDVD
// ---------------------------------------------------------------------------------

std::shared_ptr<AVFormatContextInputDVD> AVFormatContextInputDVD::OpenDVD(const ioPath& path) {
    auto context = std::make_shared<AVFormatContextInputDVD>();
    context->OpenContext(path);
    return context;
}

AVFormatContextInputDVD::~AVFormatContextInputDVD() {
    CloseTitle();
    m_dvdContext.reset();
}

void AVFormatContextInputDVD::OpenContext(const ioPath& path) {
    const std::string text = path.utf8string();
    const std::optional<DVDPathParts> parts = ParseDVDPath(text);
    if (!parts) {
        Core::Raise(ParserException()
                        << TagTranscodingErrorCode(TE_CANT_OPEN_FILE) << Core::TagFilename(text),
                    "Incorrect format of path");
    }
    const std::string device = Core::ObtainFullBSDDevicePathForVolumePath(parts->rootPath, false);
    // Only a mounted disc can be asked about its protection; the answer is only reported.
    const bool isProtected = !device.empty() && Core::IsDVDProtected(parts->rootPath);

    CloseTitle();
    m_dvdContext = std::make_unique<DVDWrapperContext>();
    if (!m_dvdContext->OpenDVD(parts->discPath, parts->rootPath, device, isProtected, parts->title,
                               0)) {
        Core::Raise(ParserException()
                        << TagTranscodingErrorCode(TE_CANT_OPEN_FILE) << Core::TagFilename(text),
                    "Can't open DVD");
    }
    OpenTitle(static_cast<Index>(parts->title));
}

void AVFormatContextInputDVD::CloseTitle() {
    if (m_context) {
        avformat_close_input(&m_context);
    }
    m_titleIO.reset();
}

void AVFormatContextInputDVD::OpenTitle(Index title) {
    CloseTitle();
    if (title == 0) {
        return;
    }
    DVDWrapperContext* dvd = m_dvdContext.get();
    const auto refuseTitle = [&](const std::string& url) {
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                                      << Core::TagFilename(url) << TagStreamIndex(title),
                    "Can't open title");
    };
    if (!dvd) {
        refuseTitle(std::string());
    }
    if (dvd->GetCurrentTitle() != static_cast<int>(title)) {
        if (title > static_cast<Index>(MAX_DVD_TITLE) || !dvd->PlayTitle(static_cast<int>(title))) {
            refuseTitle(dvd->GetURL());
        }
    } else if (DVDProtocol::DVDSeek(dvd, 0, SEEK_SET) < 0) {
        // The title's byte stream goes on where its last reader stopped; a new demuxer
        // must start at its first byte.
        refuseTitle(dvd->GetURL());
    }

    FF::FormatContextPtr context(avformat_alloc_context());
    if (!context) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVFormatContext)),
                    "Unable to allocate memory for context");
    }
    std::unique_ptr<uint8_t, FF::AvFreeDeleter> buffer(
        static_cast<uint8_t*>(av_malloc(TITLE_BUFFER_SIZE)));
    if (!buffer) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(TITLE_BUFFER_SIZE),
                    "Unable to allocate memory for read buffer");
    }
    FF::IOContextPtr io(avio_alloc_context(buffer.get(), TITLE_BUFFER_SIZE, 0, dvd,
                                           DVDProtocol::DVDRead, nullptr, DVDProtocol::DVDSeek));
    if (!io) {
        Core::Raise(Core::MemoryException() << Core::TagBlockSize(sizeof(AVIOContext)),
                    "Unable to allocate memory for IOContext struct");
    }
    buffer.release();  // the I/O context owns it now (and may replace it)
    // The title's bytes come from the disc navigation alone: the demuxer reaches no
    // protocol and opens no other stream.
    ConfineContext(context.get(), "");
    context->pb = io.get();

    const std::string url = dvd->GetURL();
    AVFormatContext* opened = context.release();  // libavformat frees it on failure
    const int result =
        avformat_open_input(&opened, url.c_str(), av_find_input_format("mpeg"), nullptr);
    if (result < 0) {
        Core::Raise(ParserException() << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                                      << Core::TagFilename(url) << TagStreamIndex(title),
                    "Can't open dvd: path is absent or you haven't access rights (" +
                        GetErrorDescriptionFFMPEG(result) + ")");
    }
    m_context = opened;
    m_titleIO = std::move(io);
}

// ---------------------------------------------------------------------------------
// ParserDVD: object model
// ---------------------------------------------------------------------------------

SP<IParser> ParserDVD::Create(const SP<Core::IDataInput>& input, const SettingsParser& settings) {
    SP<ParserDVD> parser = MakeRef<ParserDVD>();
    parser->Open(input, settings);
    return SP<IParser>(parser.get());
}

SP<IParser> ParserDVD::Create(const std::shared_ptr<AVFormatContextInputDVD>& context,
                              const SettingsParser& settings) {
    SP<ParserDVD> parser = MakeRef<ParserDVD>();
    parser->OpenContext(context, settings);
    return SP<IParser>(parser.get());
}

ParserDVD::ParserDVD() : m_parser(MakeRef<ParserFF>(nullptr)) {}

ParserDVD::~ParserDVD() {
    // Packets the parser still holds go before the demuxer they came from.
    m_pendingPacket.reset();
    m_parser->Close();
}

DVDWrapperContext* ParserDVD::Navigation() const {
    const AVFormatContext* ctx = Context();
    return ctx && ctx->pb ? static_cast<DVDWrapperContext*>(ctx->pb->opaque) : nullptr;
}

void ParserDVD::Open(const SP<Core::IDataInput>& input, const SettingsParser& settings) {
    m_dataInput = input;
    m_path = input ? input->GetPath() : ioPath();
    OpenContext(AVFormatContextInputDVD::OpenDVD(ioPath(m_path.utf8string())), settings);
}

void ParserDVD::OpenContext(const std::shared_ptr<AVFormatContextInputDVD>& context,
                            const SettingsParser& settings) {
    m_referenceStream = -1;
    if (!context || !context->Get()) {
        // No title is open (the path named none, or title 0): there is nothing to parse.
        const DVDWrapperContext* dvd = context ? context->GetContextDVD() : nullptr;
        Core::Raise(ParserException()
                        << TagTranscodingErrorCode(TE_CANT_OPEN_FILE)
                        << Core::TagFilename(dvd ? dvd->GetURL() : m_path.utf8string())
                        << TagStreamIndex(0),
                    "Can't open title");
    }
    const AVFormatContext* ctx = context->Get();
    m_path = ioPath(ctx->url ? ctx->url : "");
    m_clocks.clear();
    m_lastNavTime = m_ptsOffset = AV_NOPTS_VALUE;

    // A title is the program stream of VOB files (with their NAV packs), positioned by
    // bytes; its timeline comes from the navigation, not from chapters found in the packets.
    ContainerIdentity identity =
        IdentifyContainer(ctx->iformat ? ctx->iformat->name : nullptr,
                          ctx->iformat ? ctx->iformat->long_name : nullptr, "");
    identity.seeksByBytes = true;
    // The title's byte stream starts with its first pack. The analysis rewinds by
    // timestamp, which on a title whose timestamps restart with every cell may land in
    // any cell: the first packet it reads afterwards is not the title's first.
    m_parser->NoteFirstPacketPosition(0);
    try {
        m_parser->AnalyseOpenedContext(AVFormatContextSP(context), m_path, identity, *this,
                                       settings);
    } catch (...) {
        m_dataInput.reset();
        throw;
    }
    // What opening cost, counted on the title's own input (benchmarks read it).
    VLOG(1) << "DVD title " << m_path.utf8string() << " opened after reading "
            << (Context() && Context()->pb ? Context()->pb->bytes_read : 0) << " bytes";
}

Core::Property ParserDVD::GetStatistic() const {
    return Core::Property("Source",
                          m_dataInput ? m_dataInput->GetPath().utf8string() : std::string());
}

SP<const Conf::IFormatFile> ParserDVD::GetFormatFile() const {
    SP<Conf::IFormatFile> file = m_parser->DescribeFile();
    const DVDWrapperContext* dvd = Navigation();
    if (dvd && dvd->IsEncrypted()) {
        file->Properties().SetChildT(Conf::IFormatFile::TAG_ENCRYPTION,
                                     Conf::IFormatFile::ENCRYPTION_DVD_CSS_PROTECTION);
    }
    return file;
}

}  // namespace Quilex::Proc
