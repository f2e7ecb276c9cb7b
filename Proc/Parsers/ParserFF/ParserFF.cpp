// The parser object: creation and destruction, reference counting, the simple queries
// and the reports to the host's tracker.
#include "Proc/Parsers/ParserFF/ParserFF.h"

#include <algorithm>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Proc/Parsers/ParserFF/CodingFacts.h"

namespace Quilex::Proc {

SP<IParser> ParserFF::Create(const SP<Core::IDataInput>& input, const SettingsParser& settings,
                             const SP<ICoreTracker>& tracker) {
    // Should Open throw, this last reference destroys the half-built parser, and its
    // destructor releases whatever the open had allocated.
    SP<ParserFF> parser = MakeRef<ParserFF>(tracker);
    try {
        parser->Open(input, settings);
    } catch (Core::IOException& e) {
        if (!boost::get_error_info<TagTranscodingErrorCode>(e)) {
            e << TagTranscodingErrorCode(TE_IO_FAILURE);
        }
        throw;
    }
    return SP<IParser>(parser.get());
}

ParserFF::ParserFF(const SP<ICoreTracker>& tracker) : m_tracker(tracker) {}

ParserFF::~ParserFF() {
    // Explicitly this class's Close: a derived parser has already run its own.
    ParserFF::Close();
    m_tracker.reset();
}

long ParserFF::AddRef() const { return m_refCount.AddRefImpl(); }

long ParserFF::GetRefCount() const { return m_refCount.GetRefCountImpl(); }

long ParserFF::Release() const {
    const long left = m_refCount.ReleaseImpl();
    if (left == 0) {
        delete this;
    }
    return left;
}

void ParserFF::Close() {
    // The demuxer context reads through the custom I/O context, and that one through
    // the input: release them in that order.
    m_formatContext.reset();
    m_ioContext.Reset();
    m_dataInput.reset();
    // The copy has no name: closing its last descriptor frees it.
    m_tempFile.Reset();
}

void ParserFF::EnsureStreamTables(unsigned count) {
    if (const AVFormatContext* ctx = m_formatContext.get()) {
        count = std::max(count, ctx->nb_streams);
    }
    if (m_streams.size() < count) {
        m_streams.resize(count);
    }
}

avTime ParserFF::GetDuration() const {
    const AVFormatContext* ctx = m_formatContext.get();
    return ctx ? ctx->duration : 0;
}

avTime ParserFF::GetStreamDuration(Index stream) const {
    switch (m_settings.streamDurationMode) {
        case 0:
            return GetDuration();
        case 1:
            return m_minStreamDuration == UNKNOWN_DURATION ? GetDuration() : m_minStreamDuration;
        case 2:
            return m_maxStreamDuration == UNKNOWN_DURATION ? GetDuration() : m_maxStreamDuration;
        case 3: {
            const StreamState* state = StateOf(stream);
            if (state && state->declaredDuration) {
                return *state->declaredDuration;
            }
            return OwnDurationOrFile(StreamAt(stream), GetDuration());
        }
        default:
            Core::Raise(ParserException(), "Invalid parser settings.");
    }
}

uint64_t ParserFF::GetSize() const {
    const AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return 0;
    }
    int64_t size = 0;
    // Demuxers that open their own files (image sequences) have no I/O context here.
    if (ctx->pb) {
        size = avio_size(ctx->pb);
        if (size < 0) {
            size = avio_seek(ctx->pb, 0, SEEK_CUR);
        }
        size = std::max<int64_t>(size, 0);
    }
    if (size != 0) {
        return static_cast<uint64_t>(size);
    }
    // An image sequence has no single I/O size: take the file the context names.
    if (m_container.pictures && ctx->url && ctx->url[0] != '\0') {
        return ioPath(ctx->url).file_size();
    }
    return 0;
}

uint32_t ParserFF::GetStreamCount() const { return m_formatContext ? m_streamCount : 0; }

MediaType ParserFF::GetStreamType(Index stream) const {
    const AVFormatContext* ctx = m_formatContext.get();
    if (!ctx || stream >= m_streamCount || stream >= ctx->nb_streams || !ctx->streams[stream] ||
        !ctx->streams[stream]->codecpar) {
        return MEDIA_TYPE_UNKNOWN;
    }
    const AVCodecParameters* par = ctx->streams[stream]->codecpar;
    switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            return MEDIA_TYPE_VIDEO;
        case AVMEDIA_TYPE_AUDIO:
            return MEDIA_TYPE_AUDIO;
        case AVMEDIA_TYPE_SUBTITLE:
            return IsTextSubtitle(par->codec_id) ? MEDIA_TYPE_TEXT_SUBTITLE : MEDIA_TYPE_SUBTITLE;
        default:
            return MEDIA_TYPE_UNKNOWN;
    }
}

Core::Property ParserFF::GetStatistic() const {
    return Core::Property("Source",
                          m_dataInput ? m_dataInput->GetPath().utf8string() : std::string());
}

bool ParserFF::IsCodecFound(const AVFormatContext* ctx, AVCodecID id) {
    if (!ctx) {
        return false;
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (st && st->codecpar && st->codecpar->codec_id == id) {
            return true;
        }
    }
    return false;
}

void ParserFF::TrackException(const std::string& message, const std::string& detail) const {
    if (m_tracker) {
        m_tracker->TrackException(ICoreTracker::CORE_EXCEPTION_FILE_OPEN, message, detail);
    }
}

void ParserFF::TrackStatistics() const {
    if (!m_tracker) {
        return;
    }
    std::string codecs;
    for (const StreamState& state : m_streams) {
        const SP<const Conf::IFormatCodec>& codec = state.description;
        // A stream not described yet, or an undefined one, has no codec id.
        if (codec) {
            if (const Core::Property* id =
                    codec->Properties().FindChild(Conf::IFormatCodec::TAG_CODEC_ID)) {
                codecs += id->GetString();
            }
        }
        codecs += ";";
    }
    m_tracker->TrackEvent(ICoreTracker::CORE_EVENT_FILE_OPEN,
                          {{ICoreTracker::CORE_FILENAME, m_path.utf8string()},
                           {ICoreTracker::CORE_FORMAT_OPENED, m_formatName},
                           {ICoreTracker::CORE_STREAMS_FOUND, codecs}});
}

}  // namespace Quilex::Proc
