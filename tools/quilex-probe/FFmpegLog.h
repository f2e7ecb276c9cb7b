#pragma once
// FFmpeg's messages in quilex-probe go to glog, and so through StderrLog like every other
// log line, instead of through FFmpeg's own writer on stderr: the lines of many threads
// stay whole, are escaped and counted, and never run into the progress bar's line.
namespace Quilex::Probe {

// From now on, FFmpeg's messages within its log level (av_log_set_level) are glog lines
// from "ffmpeg": its errors (and worse) errors, its warnings warnings, the rest
// information, each with FFmpeg's "[demuxer @ 0x...]" prefix.
void SendFFmpegMessagesToLog();

}  // namespace Quilex::Probe
