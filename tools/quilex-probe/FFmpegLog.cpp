#include "FFmpegLog.h"

#include <glog/logging.h>

#include <cstdarg>
#include <string>

#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Probe {
namespace {

google::LogSeverity SeverityOf(int level) {
    if (level <= AV_LOG_ERROR) {
        return google::GLOG_ERROR;  // never FATAL: that would end the program
    }
    return level <= AV_LOG_WARNING ? google::GLOG_WARNING : google::GLOG_INFO;
}

// One call's text, FFmpeg's prefix put in front when `printPrefix` says a line starts here.
std::string FormatPiece(void* object, int level, const char* format, va_list args,
                        int& printPrefix) {
    const int prefixBefore = printPrefix;
    char piece[1024];
    va_list first;
    va_copy(first, args);
    const int length =
        av_log_format_line2(object, level, format, first, piece, sizeof piece, &printPrefix);
    va_end(first);
    if (length < 0) {
        return {};
    }
    if (static_cast<size_t>(length) < sizeof piece) {
        return piece;
    }
    std::string whole(static_cast<size_t>(length) + 1, '\0');
    printPrefix = prefixBefore;
    va_list second;
    va_copy(second, args);
    av_log_format_line2(object, level, format, second, whole.data(), static_cast<int>(whole.size()),
                        &printPrefix);
    va_end(second);
    whole.pop_back();
    return whole;
}

void LogFFmpegMessage(void* object, int level, const char* format, va_list args) {
    level &= 0xff;  // without the colour FFmpeg may ask for
    if (level > av_log_get_level()) {
        return;
    }
    // FFmpeg may hand a line over in pieces, and the callback has no place of its own to
    // keep them: each thread gathers its pieces here until the line ends.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    pending += FormatPiece(object, level, format, args, printPrefix);
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        if (end > 0) {
            google::LogMessage("ffmpeg", 0, SeverityOf(level)).stream()
                << std::string_view(pending).substr(0, end);
        }
        pending.erase(0, end + 1);
    }
}

}  // namespace

void SendFFmpegMessagesToLog() { av_log_set_callback(LogFFmpegMessage); }

}  // namespace Quilex::Probe
