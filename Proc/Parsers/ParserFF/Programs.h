#pragma once
// What a broadcast container says of the file as a whole: its programs with their service
// names, its own overall bitrate and its start time.
#include "Host/Conf/Format.h"
#include "Host/FFmpeg/FFmpeg.h"

namespace Quilex::Proc {

// Writes the TAG_PROGRAMS subtree of `file`: for each program of the context its id,
// program number, service name and provider (as the service description table gives
// them, "" when absent) and the container ids of its streams; and the file's
// TAG_SERVICE_NAME and TAG_SERVICE_PROVIDER, where empty, from the first program that names
// them. Nothing without programs.
void DescribePrograms(const AVFormatContext* ctx, Conf::IFormatFile& file);

// Writes TAG_FORMAT_BITRATE and TAG_START_TIME of `file` where the context knows them.
void DescribeContainerTiming(const AVFormatContext* ctx, Conf::IFormatFile& file);

}  // namespace Quilex::Proc
