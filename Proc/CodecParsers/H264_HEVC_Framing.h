#pragma once
// Internal helpers of the H.264 and HEVC framing and conversion code.
#include <boost/throw_exception.hpp>
#include <climits>
#include <cstring>
#include <source_location>
#include <stdexcept>
#include <string>

#include "Host/Core/Exception.h"
#include "Host/Core/Packet.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"

namespace Quilex::Proc::CodecParsers::detail {

// Framing errors are std::logic_error whose message is the text, a line feed and the call
// stack, so that what() shows the text on its first line.
[[noreturn]] inline void RaiseFraming(
    const std::string& text, const std::source_location& where = std::source_location::current()) {
    boost::throw_exception(
        std::logic_error(text + "\n" + Core::GetCallStack()),
        boost::source_location(where.file_name(), where.line(), where.function_name()));
}

// Copies `size` bytes to `out` and returns the end of what was written.
inline uint8_t* Append(uint8_t* out, const uint8_t* bytes, size_t size) {
    if (size > 0) {
        std::memcpy(out, bytes, size);
    }
    return out + size;
}

// A packet of exactly `size` payload bytes. Sizes an AVPacket cannot hold and allocation
// failures throw Quilex::Exception "Can't allocate new AVPacket".
inline FF::PacketPtr AllocatePacket(uint64_t size) {
    AVPacket* packet = nullptr;
    if (size <= static_cast<uint64_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        packet = CreatePacket(static_cast<int>(size));
    }
    if (!packet) {
        Core::Raise(Exception(), "Can't allocate new AVPacket");
    }
    return FF::PacketPtr(packet);
}

// Gives a filled packet the properties and times of `source` and wraps it as video.
// A failed property copy throws Quilex::Exception "Can't copy packet properties".
inline SP<IDataPacket> FinishPacket(FF::PacketPtr packet, const IDataPacket& source) {
    if (av_packet_copy_props(packet.get(), source.GetAVPacket()) != 0) {
        Core::Raise(Exception(), "Can't copy packet properties");
    }
    return DataPacketFF::Create(packet.release(), MEDIA_TYPE_VIDEO, source.GetPts(),
                                source.GetDts(), source.GetDuration());
}

}  // namespace Quilex::Proc::CodecParsers::detail
