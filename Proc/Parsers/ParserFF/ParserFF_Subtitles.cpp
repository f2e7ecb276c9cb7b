// Subtitle streams: telling SubStation Alpha from Advanced SubStation Alpha, and
// streams added after opening.
#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {
namespace {

// The "ScriptType: vX.Y" line of a script header, compiled when the first ASS stream is
// met: files without one do not pay for it.
const std::regex& ScriptTypeLine() {
    static const std::regex line(R"(ScriptType: v([0-9]+)\.([0-9]+)(\+)?(\s+)?(\n))",
                                 std::regex::ECMAScript);
    return line;
}

}  // namespace

void ParserFF::DetectSubtitleCodec() const {
    // libavformat reports both as ASS; the script header's "ScriptType: v4.00+" marks
    // ASS, anything older (v4.00 without the plus, v3.x) is plain SSA.
    const AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return;
    }
    for (unsigned i = 0; i < m_streamCount && i < ctx->nb_streams; ++i) {
        AVCodecParameters* par = ctx->streams[i] ? ctx->streams[i]->codecpar : nullptr;
        if (!par || par->codec_type != AVMEDIA_TYPE_SUBTITLE || par->codec_id != AV_CODEC_ID_ASS ||
            !par->extradata || par->extradata_size <= 0) {
            continue;
        }
        const std::string header(reinterpret_cast<const char*>(par->extradata),
                                 static_cast<size_t>(par->extradata_size));
        std::smatch match;
        if (!std::regex_search(header, match, ScriptTypeLine())) {
            continue;
        }
        const double version = std::stod(match[1].str() + "." + match[2].str());
        const bool isFour = std::fabs(version - 4.0) < std::numeric_limits<double>::epsilon();
        if (version < 4.0 || (isFour && !match[3].matched)) {
            par->codec_id = AV_CODEC_ID_SSA;
        }
    }
}

int ParserFF::AddNewSubtitleStream(int id) {
    AVFormatContext* ctx = m_formatContext.get();
    if (!ctx) {
        return -1;
    }
    AVStream* st = avformat_new_stream(ctx, ctx->subtitle_codec);
    if (!st) {
        return -1;
    }
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    // libavformat keeps the request for a full parser private since 5.1, so the added
    // stream's packets arrive as the demuxer cuts them.
    if (st->index > 0) {
        const AVStream* first = ctx->streams[0];
        st->start_time = first->start_time;
        st->time_base = first->time_base;
    }
    st->id = id;

    ++m_streamCount;
    // The added stream's packets carry decoding times ahead of their presentation: they
    // are shifted per stream from now on.
    m_shiftsDecodingTimes = true;
    EnsureStreamTables(m_streamCount);
    return st->index;
}

}  // namespace Quilex::Proc
