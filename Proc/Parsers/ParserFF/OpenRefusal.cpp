#include "Proc/Parsers/ParserFF/OpenRefusal.h"

#include <vector>

#include "Host/Core/Exception.h"
#include "Host/FFHelpers/FFHelpers.h"

namespace Quilex::Proc {

namespace {

// The bytes judged; libavformat's own probe settles most formats in far fewer.
constexpr int HEAD_BYTES = 64 * 1024;

// The best score libavformat gives the file's first bytes without its name: a name alone
// makes a demuxer take any bytes (a text file called .mp4 goes to the MP4 demuxer).
int ContentScore(AVIOContext* file) {
    std::vector<unsigned char> head(HEAD_BYTES + AVPROBE_PADDING_SIZE, 0);
    const int read =
        avio_seek(file, 0, SEEK_SET) < 0 ? 0 : avio_read(file, head.data(), HEAD_BYTES);
    avio_seek(file, 0, SEEK_SET);
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = read > 0 ? read : 0;
    int score = 0;
    av_probe_input_format3(&probe, 1, &score);
    return score;
}

std::string Bracketed(int result) { return " (" + GetErrorDescriptionFFMPEG(result) + ")"; }

}  // namespace

OpenRefusal ExplainUnopenedFile(AVIOContext* file, const AVInputFormat* probed, int result) {
    if (avio_size(file) == 0) {
        return {TE_CANT_OPEN_FILE, "Can't open file: the file is empty"};
    }
    // A failed read, a stop asked for or memory running out is not the file's content.
    if (result != AVERROR_INVALIDDATA && result != AVERROR_EOF) {
        return {TE_CANT_OPEN_FILE, "Can't open file: reading it failed" + Bracketed(result)};
    }
    // Below this score libavformat itself would read more before it believed a guess.
    if (!probed || ContentScore(file) <= AVPROBE_SCORE_RETRY) {
        return {TE_NO_INPUT_FORMAT,
                "Unsupported format: libavformat recognises no format in the file"};
    }
    return {TE_CANT_OPEN_FILE, std::string("Can't open file: libavformat's ") + probed->name +
                                   " demuxer can't read it" + Bracketed(result)};
}

OpenRefusal ExplainOversizedHeader(const AVInputFormat& probed) {
    return {TE_CANT_OPEN_FILE, std::string("Can't open file: its ") + probed.name +
                                   " header claims more data than the file holds"};
}

}  // namespace Quilex::Proc
