/*
 * Runs the tool's thumbnail command with its output directed into a new temporary folder, then
 * turns the PNG it wrote into packed RGB rows. The picture passes from command to caller through
 * that file: it is read whole into memory, then decoded with FFmpeg. The folder lives as long as
 * the call and goes with it, also when a step throws.
 */
#include "Thumbnail.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Command.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "ToolCommands.h"

namespace Quilex::Python {
namespace {

// A folder of this process's own under the temporary folder, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quilex-XXXXXX").string();
        // mkdtemp creates the folder and overwrites the X's in place, so `pattern` holds the real
        // name only after this call.
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("Can't make a temporary folder for the thumbnail");
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing, which would end the process
        // during unwinding.
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // A file that could not be opened has failbit set without eofbit and throws here; an empty one
    // gives an empty vector.
    if (!in.eof() && in.fail()) {
        throw std::runtime_error("Can't read the thumbnail back from " + path.string());
    }
    return bytes;
}

// The pixels of a PNG the thumbnail command wrote (packed RGB, 8 bits a channel).
Pixels DecodePng(std::vector<uint8_t> png) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    // Without a PNG decoder the context stays null, so the check below covers that case too.
    FF::CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    FF::PacketPtr packet(av_packet_alloc());
    FF::FramePtr frame(av_frame_alloc());
    if (!context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), static_cast<int>(png.size())) < 0) {
        throw std::runtime_error("Can't set up the PNG decoder for the thumbnail");
    }
    // av_new_packet allocated zeroed padding behind the data, which FFmpeg's decoders may read
    // past the end; the vector has none.
    std::memcpy(packet->data, png.data(), png.size());
    // The RGB24 check is what makes 3 bytes a pixel true for the copy below.
    if (avcodec_send_packet(context.get(), packet.get()) < 0 ||
        avcodec_receive_frame(context.get(), frame.get()) < 0 ||
        frame->format != AV_PIX_FMT_RGB24 || frame->width <= 0 || frame->height <= 0) {
        throw std::runtime_error("The thumbnail's PNG could not be read back as RGB");
    }
    Pixels pixels{frame->width, frame->height, {}};
    const size_t row = static_cast<size_t>(frame->width) * 3;
    pixels.rgb.resize(row * static_cast<size_t>(frame->height));
    // Copied row by row because linesize may exceed the row: 322 pixels fill 966 bytes, and any
    // padding after them must not reach `rgb`.
    for (int y = 0; y < frame->height; ++y) {
        std::memcpy(pixels.rgb.data() + row * static_cast<size_t>(y),
                    frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], row);
    }
    return pixels;
}

}  // namespace

Pixels TakeThumbnail(const std::string& path, const std::string& at, std::optional<int64_t> width) {
    // Declared first, so the folder is removed only after the return value has been built from the
    // file.
    const ScratchFolder scratch;
    const std::filesystem::path output = scratch.Path() / "thumbnail.png";
    Probe::ParsedArgs args;
    args.positional.push_back(path);
    args.options["output"] = output.string();
    args.options["at"] = at;
    if (width) {
        args.options["width"] = std::to_string(*width);
    }
    RunToolCommand(Probe::ThumbnailCommand(), args);
    return DecodePng(ReadFile(output));
}

}  // namespace Quilex::Python
