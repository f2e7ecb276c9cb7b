// Side-by-side figures of the parser library against FFmpeg doing the same work, printed
// as one Markdown table: every ratio with the two raw figures behind it.
//
//   quilex-ratios MEDIA_DIR      (scripts/bench.sh makes the media and runs this)
//
// Each figure runs both sides in interleaved rounds and compares medians. Allocation
// counts come from the counting allocator linked into this program.
#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CountingAllocator.h"
#include "Harness.h"
#include "Host/Conf/Format.h"
#include "Host/Core/Blob.h"
#include "Host/Core/DataInput.h"
#include "Host/Core/Packet.h"
#include "Host/FFHelpers/FFHelpers.h"
#include "Host/FFmpeg/FFmpeg.h"
#include "Host/FFmpeg/Owners.h"
#include "Proc/CodecParsers/H264CodecParser.h"
#include "Proc/CodecParsers/H264_HEVC_Common.h"
#include "Proc/CodecParsers/HEVCCodecParser.h"
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace {

namespace cp = Quilex::Proc::CodecParsers;
using Quilex::SP;
using Bytes = std::vector<uint8_t>;

// The round counts below are all odd, so a median is a round that was really measured and not the
// mean of two.
constexpr int CODEC_ROUNDS = 15;
constexpr int SCAN_ROUNDS = 21;
// For the figures whose single round opens or demuxes a whole large file, up to 1 GB; the Read()
// loops use LOOP_ROUNDS instead.
constexpr int READ_ROUNDS = 3;
// The read loops differ by a few percent, about what one round of a 200 MB file varies
// by on a shared machine: their median needs more rounds.
constexpr int LOOP_ROUNDS = 11;
constexpr int OPEN_ROUNDS = 11;
// 4194304 bytes. The row labels in ScanFigures spell out "4 MiB" by hand, so a change here needs a
// change there.
constexpr size_t SCAN_BYTES = 4 << 20;

// ---- output -----------------------------------------------------------------------

struct Row {
    // Each field is finished Markdown cell text, so a '|' inside one would split the cell.
    std::string figure;
    std::string ours;
    std::string reference;
    std::string ratio;
    // Text for the reader only: no code compares a result with it.
    std::string goal;
};

// Built on first use and filled in call order, which is therefore the order of the printed table.
std::vector<Row>& Rows() {
    static std::vector<Row> rows;
    return rows;
}

// `format` must hold exactly one conversion, and it must take a double: an integer conversion such
// as %d would be undefined behaviour.
std::string Format(const char* format, double value) {
    // Room for 63 characters and the terminating zero; snprintf cuts longer text short and does
    // not write past the array.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Ms(double seconds) { return Format("%.3f ms", seconds * 1e3); }

void Add(Row row) {
    // Progress goes to stderr, so stdout carries the table alone. This has to come before the
    // push_back, which moves the strings out of `row`.
    std::cerr << "  " << row.figure << ": " << row.ratio << '\n';
    Rows().push_back(std::move(row));
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// ---- media --------------------------------------------------------------------------

struct VideoStream {
    // References to the demuxer's buffers, kept for the whole run. The figures work on copies, so
    // these bytes must stay as they were read.
    std::vector<Quilex::FF::PacketPtr> packets;
    Quilex::FF::CodecParametersPtr parameters;
    Bytes extradata;
    // Bytes in the length prefix before each NAL unit; ConversionFigure skips a stream where this
    // is 0.
    size_t lengthSize = 0;
    std::string codecId;
};

// Returns a stream without packets when the file cannot be opened or has no video, so callers test
// `packets` before using the rest.
VideoStream LoadVideo(const std::string& path) {
    VideoStream stream;
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to release on
    // this return.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return stream;
    }
    // From here on the owner closes the input on every way out.
    Quilex::FF::InputContextPtr ctx(raw);
    if (avformat_find_stream_info(ctx.get(), nullptr) < 0) {
        return stream;
    }
    const int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return stream;
    }
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    // `par` belongs to `ctx`, which is closed when this function returns, so the parameters and
    // the extradata are both copied out.
    stream.parameters.reset(avcodec_parameters_alloc());
    avcodec_parameters_copy(stream.parameters.get(), par);
    stream.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    const bool h264 = par->codec_id == AV_CODEC_ID_H264;
    // Whatever is not H.264 is handled as HEVC here and in the choice of the length reader below,
    // so the media must be one of the two.
    stream.codecId = h264 ? Quilex::Conf::IFormatCodecVideo::CODEC_ID_H264 : "hevc";
    stream.lengthSize =
        h264 ? cp::GetAvccNALULengthSize(stream.extradata.data(), stream.extradata.size())
             : cp::GetHvccNALULengthSize(stream.extradata.data(), stream.extradata.size());
    Quilex::FF::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(ctx.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // The clone takes its own reference to the payload, which is why the unref below does
            // not free the bytes it points to.
            stream.packets.emplace_back(av_packet_clone(packet.get()));
        }
        // Runs for packets of other streams too, since av_read_frame hands out a new reference on
        // each call.
        av_packet_unref(packet.get());
    }
    return stream;
}

// A packet of its own (unshared buffer) with the bytes and properties of `source`, as a
// demuxer hands it out.
AVPacket* FreshCopy(const AVPacket* source) {
    AVPacket* copy = av_packet_alloc();
    // The new buffer has one reference, so FFmpeg counts it as writable. A clone would share its
    // buffer with the stored packet.
    av_new_packet(copy, source->size);
    std::memcpy(copy->data, source->data, static_cast<size_t>(source->size));
    // Comes after av_new_packet, which resets the packet's fields. It brings over timestamps,
    // flags and side data, but not the payload.
    av_packet_copy_props(copy, source);
    return copy;
}

// ---- conversion ---------------------------------------------------------------------

struct ConversionResult {
    // Seconds are for one whole round over the stream's packets; ConversionFigure divides them by
    // the packet count. The allocation figures are already divided.
    double oursSeconds = 0;
    double filterSeconds = 0;
    double oursAllocations = 0;    // per packet
    double filterAllocations = 0;  // per packet
};

// How our side converts: with one AnnexBConverter for the stream, or packet by packet with
// the exported function a host calls, on packets wrapped before the timing or, as a host
// wraps the AVPacket its demuxer gave it, inside it.
enum class OurWay { Converter, Function, WrappingFunction };

// Sets up one filter and one converter for the stream, then times both over the same packets. Each
// side's preparation rebuilds its input before a round, because a round uses it up. The stream
// must have packets, as the counts are divided by their number.
ConversionResult CompareConversion(const VideoStream& stream, OurWay way) {
    const char* filterName = stream.codecId == Quilex::Conf::IFormatCodecVideo::CODEC_ID_H264
                                 ? "h264_mp4toannexb"
                                 : "hevc_mp4toannexb";
    AVBSFContext* rawFilter = nullptr;
    av_bsf_alloc(av_bsf_get_by_name(filterName), &rawFilter);
    Quilex::FF::BSFContextPtr filter(rawFilter);
    // The filter reads its input parameters, extradata included, during av_bsf_init, so they must
    // be in place before that call.
    avcodec_parameters_copy(filter->par_in, stream.parameters.get());
    av_bsf_init(filter.get());

    const SP<Quilex::IBlob> extradata =
        Quilex::BlobFF::Create(stream.extradata.data(), stream.extradata.size());
    const size_t count = stream.packets.size();
    cp::AnnexBConverter converter(extradata, stream.lengthSize, stream.codecId);
    std::vector<SP<Quilex::IDataPacket>> oursIn;
    std::vector<AVPacket*> oursUnwrapped;  // handed to DataPacketFF::Create in the timing
    std::vector<Quilex::FF::PacketPtr> filterIn;
    Quilex::FF::PacketPtr filterOut(av_packet_alloc());
    // Both counters are overwritten in each round, so what is reported is the count of the last
    // round and not a median.
    uint64_t oursCount = 0;
    uint64_t filterCount = 0;

    auto convertAll = [&] {
        if (way == OurWay::Converter) {
            for (const auto& packet : oursIn) {
                // The result is dropped at the end of each pass, which puts its release inside the
                // timing, as the unref of the filter's output is on the other side.
                const SP<Quilex::IDataPacket> out = converter.Convert(packet);
            }
        } else if (way == OurWay::Function) {
            for (const auto& packet : oursIn) {
                const SP<Quilex::IDataPacket> out =
                    cp::Mp4toAnnexB(packet, stream.lengthSize, extradata, stream.codecId);
            }
        } else {
            for (AVPacket*& slot : oursUnwrapped) {
                // Ownership goes to the wrapper made below. Emptying the slot keeps the next
                // preparation from freeing the same packet again, as av_packet_free does nothing
                // for a null pointer.
                AVPacket* raw = std::exchange(slot, nullptr);
                const SP<Quilex::IDataPacket> packet = Quilex::DataPacketFF::Create(
                    raw, Quilex::MEDIA_TYPE_VIDEO, raw->pts, raw->dts, raw->duration);
                const SP<Quilex::IDataPacket> out =
                    cp::Mp4toAnnexB(packet, stream.lengthSize, extradata, stream.codecId);
            }
        }
    };
    const bench::Side ours{[&] {
                               // The counter is read inside the action, so allocations made while
                               // preparing the input are left out.
                               const uint64_t before = bench::Allocations();
                               convertAll();
                               oursCount = bench::Allocations() - before;
                           },
                           [&] {
                               // Releases the last round's input before new copies are made, so
                               // two sets are never held at once.
                               oursIn.clear();
                               for (AVPacket*& raw : oursUnwrapped) {
                                   // After a completed round the slots are already null; this
                                   // frees only packets that were never handed over.
                                   av_packet_free(&raw);
                               }
                               oursUnwrapped.clear();
                               for (const auto& packet : stream.packets) {
                                   AVPacket* copy = FreshCopy(packet.get());
                                   // Only the wrapping variant leaves the wrapping to the timed
                                   // part. The other two get packets wrapped here, so the gap
                                   // between the two function rows is the cost of wrapping.
                                   if (way == OurWay::WrappingFunction) {
                                       oursUnwrapped.push_back(copy);
                                   } else {
                                       oursIn.push_back(Quilex::DataPacketFF::Create(
                                           copy, Quilex::MEDIA_TYPE_VIDEO, packet->pts, packet->dts,
                                           packet->duration));
                                   }
                               }
                           }};
    const bench::Side reference{
        [&] {
            const uint64_t before = bench::Allocations();
            for (auto& packet : filterIn) {
                // Sending moves the payload reference out and leaves an empty packet behind, whose
                // shell is freed by the clear() in the next preparation.
                av_bsf_send_packet(filter.get(), packet.get());
                // The filter has to be drained before it takes another packet. The loop ends when
                // it asks for more input; no end-of-stream packet is sent, so the same filter can
                // serve the next round.
                while (av_bsf_receive_packet(filter.get(), filterOut.get()) == 0) {
                    av_packet_unref(filterOut.get());
                }
            }
            filterCount = bench::Allocations() - before;
        },
        [&] {
            filterIn.clear();
            for (const auto& packet : stream.packets) {
                filterIn.emplace_back(FreshCopy(packet.get()));
            }
        }};
    const bench::Pair times = bench::Interleaved(ours, reference, CODEC_ROUNDS);
    return {times.ours, times.reference, static_cast<double>(oursCount) / count,
            static_cast<double>(filterCount) / count};
}

// Adds three rows for one file, one for each OurWay. `goal` belongs to the converter row and
// `functionGoal` to both function rows; a missing file adds no row.
void ConversionFigure(const std::string& label, const std::string& path, const char* goal,
                      const char* functionGoal) {
    if (!Exists(path)) {
        return;
    }
    const VideoStream stream = LoadVideo(path);
    // Guards the divisions by the packet count further down and the conversions, which need a
    // length size.
    if (stream.packets.empty() || stream.lengthSize == 0) {
        return;
    }
    const double n = static_cast<double>(stream.packets.size());
    // The floor both sides share: every payload byte is copied once into a new packet.
    Bytes target;
    // assign() keeps the vector's capacity, so once it has held the largest packet the later
    // rounds time the copying alone.
    const double copy =
        bench::Alone({[&] {
                         for (const auto& packet : stream.packets) {
                             target.assign(packet->data, packet->data + packet->size);
                         }
                     }},
                     CODEC_ROUNDS);
    const struct {
        OurWay way;
        const char* name;
        const char* goal;
    } ways[] = {
        {OurWay::Converter, "AnnexBConverter", goal},
        {OurWay::Function, "Mp4toAnnexB per packet", functionGoal},
        {OurWay::WrappingFunction, "Mp4toAnnexB per packet, wrapping each AVPacket", functionGoal},
    };
    for (const auto& w : ways) {
        // The filter is measured afresh beside each variant, so its figures may differ a little
        // between the three rows.
        const ConversionResult r = CompareConversion(stream, w.way);
        // With 300 packets, 0.0006 s for ours and 0.0012 s for the filter, the cells read 2.00 and
        // 4.00 us/packet and the ratio 2.00x. Above 1 means ours is faster.
        Add({label + ", " + w.name + " (" + std::to_string(stream.packets.size()) + " packets)",
             Format("%.2f us/packet", r.oursSeconds / n * 1e6) + ", " +
                 Format("%.1f allocations/packet", r.oursAllocations),
             Format("%.2f us/packet", r.filterSeconds / n * 1e6) + ", " +
                 Format("%.1f allocations/packet", r.filterAllocations),
             Format("%.2fx the filter's speed", r.filterSeconds / r.oursSeconds) + " (" +
                 Format("%.2f us/packet", copy / n * 1e6) + " copying the payload alone)",
             w.goal});
    }
}

// ---- scanning -----------------------------------------------------------------------

Bytes Repeated(std::initializer_list<uint8_t> pattern, size_t size) {
    // Writes whole patterns, then cuts to the exact size: {0, 0, 1} with size 4 grows to 6 bytes
    // and ends as 0, 0, 1, 0. The pattern must not be empty, or the loop would never end.
    Bytes out;
    // The last pattern may overshoot by less than its own length, so this room is enough and the
    // vector does not reallocate.
    out.reserve(size + pattern.size());
    while (out.size() < size) {
        out.insert(out.end(), pattern);
    }
    out.resize(size);
    return out;
}

// `size` bytes (SCAN_BYTES unless said) of a real stream: its packets in Annex B form, or
// as stored (length-prefixed slices with their emulation-prevention bytes), one after the
// other.
Bytes RealBytes(const VideoStream& stream, bool annexB, size_t size = SCAN_BYTES) {
    Bytes out;
    // Starts again from the first packet when the stream is shorter than `size`. The test for
    // packets ends the loop for an empty stream, which would otherwise add nothing forever.
    while (out.size() < size && !stream.packets.empty()) {
        for (const auto& packet : stream.packets) {
            // A copy, because the conversion writes in place and the stored packets are needed
            // again in their length-prefixed form.
            Bytes payload(packet->data, packet->data + packet->size);
            if (annexB) {
                cp::InplaceConvertMP4ToAnnexB(payload.data(), payload.size(), stream.lengthSize);
            }
            out.insert(out.end(), payload.begin(), payload.end());
            if (out.size() >= size) {
                break;
            }
        }
    }
    // Cuts the last packet wherever `size` falls, so the buffer may end in the middle of a NAL
    // unit.
    out.resize(size);
    return out;
}

double ScanSeconds(const Bytes& buffer) {
    // Lives outside the action so that rounds after the first scan into storage that is already
    // there.
    cp::NaluList nalus;
    return bench::Alone({[&] {
                            nalus.clear();
                            cp::FindAnnexBNalus(buffer.data(), buffer.size(), nalus);
                        }},
                        SCAN_ROUNDS);
}

// Into a new list each time, as a caller that splits one packet does. The list is freed
// outside the timing, before the next round.
double FreshListScanSeconds(const Bytes& buffer) {
    cp::NaluList kept;
    return bench::Alone({[&] {
                             cp::NaluList nalus;
                             cp::FindAnnexBNalus(buffer.data(), buffer.size(), nalus);
                             // Moving the list out leaves nothing to free when the action ends, so
                             // the release does not fall inside the timing.
                             kept = std::move(nalus);
                         },
                         [&] { cp::NaluList().swap(kept); }},
                        SCAN_ROUNDS);
}

// Dense start codes into a fresh list at 1, 4 and 16 MiB: the time per byte must not grow
// with the size, and stay near real data's. Beside it the time per byte into a list
// reused from the round before, which has its room already: the difference is what
// allocating the list and touching its memory for the first time cost.
void FreshListScanFigures(const VideoStream& stream) {
    double perByteAt1MiB = 0;
    // 1 has to come first, because its time per byte is the divisor for all three rows.
    for (const size_t mib : {1, 4, 16}) {
        const size_t size = mib << 20;
        const Bytes denseBytes = Repeated({0, 0, 1}, size);
        const double dense = FreshListScanSeconds(denseBytes);
        const double reused = ScanSeconds(denseBytes);
        const double real = FreshListScanSeconds(RealBytes(stream, true, size));
        // For example, 8 ms over 4 MiB is 0.008 / 4194304, or 1.91 ns/byte. If 1 MiB took 2 ms the
        // time per byte is the same and the row shows 1.00.
        const double perByte = dense / static_cast<double>(size);
        if (mib == 1) {
            perByteAt1MiB = perByte;
        }
        Add({"NAL finder into a fresh list, " + std::to_string(mib) +
                 " MiB repeated 00 00 01 vs real data",
             Ms(dense) + ", " + Format("%.2f ns/byte", perByte * 1e9) + " (" +
                 Format("%.2f ns/byte into a reused list",
                        reused / static_cast<double>(size) * 1e9) +
                 ")",
             Ms(real) + " (real 1080p H.264)",
             Format("%.1fx slower", dense / real) + ", " +
                 Format("%.2f of the 1 MiB time per byte", perByte / perByteAt1MiB),
             "<= 10x, per byte <= 1.5x the 1 MiB figure"});
    }
}

double UnescapeSeconds(const Bytes& buffer) {
    return bench::Alone({[&] {
                            const Bytes out = cp::RemoveEmulationByte(buffer.data(), buffer.size());
                            // Looking at the result keeps the call from being dropped as unused.
                            // The output is also allocated and freed inside the action, so both
                            // are part of the time.
                            if (out.empty()) {
                                std::abort();
                            }
                        }},
                        SCAN_ROUNDS);
}

void ScanFigures(const std::string& realPath) {
    if (!Exists(realPath)) {
        return;
    }
    const VideoStream stream = LoadVideo(realPath);
    // Without packets RealBytes would return only zeros, and the rows would present them as real
    // data.
    if (stream.packets.empty()) {
        return;
    }
    const Bytes annexB = RealBytes(stream, true);
    // Measured once and used as the reference for the four pattern rows and for the memcpy row.
    const double real = ScanSeconds(annexB);
    // Two of these hold no start code: all 01, and 00 01, which never has two zeros in a row. The
    // other two hold one every 3 or 4 bytes, about 1.4 and 1.05 million in 4 MiB.
    const struct {
        const char* name;
        Bytes data;
    } adversarial[] = {
        {"all 01", Repeated({0x01}, SCAN_BYTES)},
        {"repeated 00 00 01", Repeated({0, 0, 1}, SCAN_BYTES)},
        {"repeated 00 00 00 01", Repeated({0, 0, 0, 1}, SCAN_BYTES)},
        {"repeated 00 01", Repeated({0, 1}, SCAN_BYTES)},
    };
    for (const auto& a : adversarial) {
        const double seconds = ScanSeconds(a.data);
        Add({std::string("NAL finder, 4 MiB ") + a.name + " vs real data", Ms(seconds),
             Ms(real) + " (real 1080p H.264)", Format("%.1fx slower", seconds / real), "<= 3x"});
    }
    // Sized up front so that the timed action only copies; RealBytes returns exactly SCAN_BYTES,
    // so the copy fits.
    Bytes target(SCAN_BYTES);
    const double copy = bench::Alone(
        {[&] { std::memcpy(target.data(), annexB.data(), annexB.size()); }}, SCAN_ROUNDS);
    // The ratio is memcpy's time over the finder's: 0.4 ms against 0.5 ms gives 0.80x, and higher
    // is better, unlike the "slower" rows above.
    Add({"NAL finder on real data vs memcpy (4 MiB)", Ms(real), Ms(copy) + " (memcpy)",
         Format("%.2fx memcpy's speed", copy / real), ">= 0.5x"});
    FreshListScanFigures(stream);

    // Left in stored form, since the emulation-prevention bytes are what the next figures remove.
    const Bytes stored = RealBytes(stream, false);
    const double realUnescape = UnescapeSeconds(stored);
    // In 00 00 03 each 03 follows two zeros and is to be removed, a third of the input. In 00 03
    // there are never two zeros in a row, so nothing is.
    const struct {
        const char* name;
        Bytes data;
    } escapes[] = {
        {"repeated 00 00 03", Repeated({0, 0, 3}, SCAN_BYTES)},
        {"repeated 00 03", Repeated({0, 3}, SCAN_BYTES)},
    };
    for (const auto& e : escapes) {
        const double seconds = UnescapeSeconds(e.data);
        Add({std::string("emulation-prevention removal, 4 MiB ") + e.name + " vs real data",
             Ms(seconds), Ms(realUnescape) + " (real 1080p H.264)",
             Format("%.1fx slower", seconds / realUnescape), "<= 3x"});
    }
}

// ---- reading and opening ------------------------------------------------------------

// Bytes this process has read through read(2) and kin so far.
uint64_t BytesRead() {
    // rchar also counts reads served from the page cache, so a file already in memory gives the
    // same figure as a cold one. Reads through a memory mapping are not in it.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    // Without the file or the key both readings are 0, and a difference of two readings is 0 as
    // well.
    return 0;
}

SP<Quilex::Proc::IParser> OpenParser(const std::string& path) {
    return Quilex::Proc::ParserFF::Create(Quilex::Core::DataInputFile::Create(path),
                                          Quilex::Proc::SettingsParser(), nullptr);
}

Quilex::FF::InputContextPtr OpenBare(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        return nullptr;
    }
    Quilex::FF::InputContextPtr ctx(raw);
    avformat_find_stream_info(ctx.get(), nullptr);
    return ctx;
}

// The loops alone are timed: opening has figures of its own, and both sides open before
// the clock starts (closing stays inside it on both). The parser opens rewound to the
// start, so the bare side rewinds too: else its loop would begin with the packets its
// probing demuxed and kept, which the parser's loop demuxes again.
void ReadFigure(const std::string& path) {
    if (!Exists(path)) {
        return;
    }
    uint64_t oursPackets = 0;
    uint64_t oursAllocations = 0;
    uint64_t barePackets = 0;
    uint64_t bareAllocations = 0;
    SP<Quilex::Proc::IParser> opened;
    const bench::Side ours{[&] {
                               // Taking the parser out of `opened` makes it close when this action
                               // ends; left there, it would close in the next preparation, outside
                               // the timing.
                               const SP<Quilex::Proc::IParser> parser = std::move(opened);
                               oursPackets = 0;
                               // Read after the parser was opened, so the count covers the loop
                               // alone.
                               const uint64_t before = bench::Allocations();
                               // Each packet is released before the next read, and the first null
                               // ends the loop.
                               while (const SP<Quilex::IDataPacket> packet = parser->Read()) {
                                   ++oursPackets;
                               }
                               oursAllocations = bench::Allocations() - before;
                           },
                           [&] { opened = OpenParser(path); }};
    Quilex::FF::InputContextPtr openedBare;
    const bench::Side bare{[&] {
                               const Quilex::FF::InputContextPtr ctx = std::move(openedBare);
                               // One packet shell serves the whole loop and is allocated before
                               // the counter is read, so it does not show up per packet.
                               Quilex::FF::PacketPtr packet(av_packet_alloc());
                               barePackets = 0;
                               const uint64_t before = bench::Allocations();
                               while (av_read_frame(ctx.get(), packet.get()) >= 0) {
                                   ++barePackets;
                                   av_packet_unref(packet.get());
                               }
                               bareAllocations = bench::Allocations() - before;
                           },
                           [&] {
                               openedBare = OpenBare(path);
                               if (openedBare) {
                                   // Stream -1 puts the times in AV_TIME_BASE units. The target is
                                   // 0, and the open limits on both sides accept whichever
                                   // position the demuxer finds nearest.
                                   avformat_seek_file(openedBare.get(), -1, INT64_MIN, 0, INT64_MAX,
                                                      0);
                               }
                           }};
    const bench::Pair times = bench::Interleaved(ours, bare, LOOP_ROUNDS);
    // "/m/big.mkv" gives "big.mkv". Without a slash npos + 1 wraps to 0, and the whole path is
    // kept.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // Both packet counts are printed so that a reader can see whether the two loops did the same
    // work. The ratio is bare time over ours: 1.00 s against 1.02 s shows 0.980.
    Add({"Read() loop vs av_read_frame, " + name,
         Ms(times.ours) + ", " + std::to_string(oursPackets) + " packets, " +
             Format("%.2f allocations/packet", double(oursAllocations) / oursPackets),
         Ms(times.reference) + ", " + std::to_string(barePackets) + " packets, " +
             Format("%.2f allocations/packet", double(bareAllocations) / barePackets),
         Format("%.3f of bare speed", times.reference / times.ours),
         ">= 0.97, no allocation per packet beyond libavformat's"});
}

void OpenFigure(const std::string& path) {
    if (!Exists(path)) {
        return;
    }
    const bench::Side ours{[&] {
        const SP<Quilex::Proc::IParser> parser = OpenParser(path);
        // Describing every stream is part of the timed work, and so is closing the parser when the
        // action ends.
        for (Quilex::Index i = 0; i < parser->GetStreamCount(); ++i) {
            parser->GetStreamExtInfo(i);
        }
        parser->GetFormatFile();
    }};
    const bench::Side bare{[&] { OpenBare(path); }};
    const bench::Pair times = bench::Interleaved(ours, bare, OPEN_ROUNDS);
    // Bytes are counted in one extra run of each side after the timed rounds, so reading the
    // counter does not add to the times.
    uint64_t before = BytesRead();
    ours.action();
    const uint64_t oursBytes = BytesRead() - before;
    before = BytesRead();
    bare.action();
    const uint64_t bareBytes = BytesRead() - before;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // Here the ratio is our time over the bare time, so lower is better: 2.2 ms against 2.0 ms
    // shows 1.10x (+0.20 ms).
    Add({"open + describe vs avformat_open_input + find_stream_info, " + name,
         Ms(times.ours) + ", " + Format("%.2f MB read", oursBytes / 1e6),
         Ms(times.reference) + ", " + Format("%.2f MB read", bareBytes / 1e6),
         Format("%.2fx", times.ours / times.reference) + " (" +
             Format("%+.2f ms", (times.ours - times.reference) * 1e3) + ")",
         "<= 1.1x or +0.5 ms"});
}

// Raw ADTS and MP3 files carry no timestamps: opening measures their duration by walking
// their frames. The time must grow with the size alone, at page-cache speed; the
// reference is what demuxing every packet of the largest file costs.
void MeasuredDurationFigure(const std::string& media, const std::string& extension,
                            const std::string& label) {
    std::string times;
    double largestSeconds = 0;
    double largestBytes = 0;
    double smallerRate = 0;
    std::string largest;
    // The sizes must ascend: after the loop the `largest` variables describe the last file and
    // `smallerRate` the one before it.
    for (const char* size : {"10mb", "100mb", "1gb"}) {
        const std::string path = media + "/measured_" + size + "." + extension;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            // One missing size drops the whole row, even when smaller files were already measured.
            return;
        }
        const double seconds = bench::Alone({[&] { OpenParser(path); }}, READ_ROUNDS);
        times += (times.empty() ? "" : ", ") + Format("%.0f MB ", st.st_size / 1e6) + Ms(seconds);
        // Has to run before the two assignments below, while they still hold the previous file.
        // The first pass stores 0, the second the 10 MB rate and the third the 100 MB rate.
        smallerRate = largestBytes > 0 ? largestBytes / largestSeconds : 0;
        largestSeconds = seconds;
        largestBytes = double(st.st_size);
        largest = path;
    }
    const double demux = bench::Alone({[&] {
                                          // Opening is inside the timing here, unlike in
                                          // ReadFigure.
                                          const Quilex::FF::InputContextPtr ctx = OpenBare(largest);
                                          Quilex::FF::PacketPtr packet(av_packet_alloc());
                                          while (av_read_frame(ctx.get(), packet.get()) >= 0) {
                                              av_packet_unref(packet.get());
                                          }
                                      }},
                                      READ_ROUNDS);
    const double rate = largestBytes / largestSeconds;
    // 1 GB in 0.4 s shows 2.50 GB/s; if 100 MB took 0.04 s the rates are equal and the second
    // figure is 1.00. A value well below 1 means the time grows faster than the size.
    Add({"measured " + label + " duration (open), 10 MB / 100 MB / 1 GB", times,
         "av_read_frame over 1 GB: " + Ms(demux),
         Format("%.2f GB/s", rate / 1e9) + " (" +
             Format("%.2f of the 100 MB rate", smallerRate > 0 ? rate / smallerRate : 0) + ")",
         "linear, >= 2 GB/s"});
}

// Opening a DVD program stream scans it for chapters: what matters is how much of the
// file that reads.
void VobFigure(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return;
    }
    // The returned parser is a temporary, so it is closed again within the action.
    const bench::Side ours{[&] { OpenParser(path); }};
    const bench::Side bare{[&] { OpenBare(path); }};
    const bench::Pair times = bench::Interleaved(ours, bare, READ_ROUNDS);
    // A separate run after the timed rounds, counted for our side only: the reference for bytes is
    // the size of the file.
    const uint64_t before = BytesRead();
    ours.action();
    const double oursBytes = double(BytesRead() - before);
    const double fileBytes = double(st.st_size);
    // Reading 110 MB of a 100 MB file shows 1.10x the file.
    Add({"VOB open, two streams, bytes read vs the file",
         Ms(times.ours) + ", " + Format("%.2f MB read", oursBytes / 1e6),
         Format("file %.2f MB", fileBytes / 1e6) + ", bare open " + Ms(times.reference),
         Format("%.2fx the file", oursBytes / fileBytes) + " (" +
             Format("%.1fx bare time", times.ours / times.reference) + ")",
         "bytes read <= 1.1x the file"});
}

// Leaves the rows as they are, so it can run once for stdout and again for the table file.
void Print(std::ostream& out) {
    out << "| figure | quilex | reference | ratio | goal |\n|---|---|---|---|---|\n";
    for (const Row& row : Rows()) {
        out << "| " << row.figure << " | " << row.ours << " | " << row.reference << " | "
            << row.ratio << " | " << row.goal << " |\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: quilex-ratios MEDIA_DIR [TABLE_FILE]\n";
        return 1;
    }
    // Set before the first file is opened, so that libav messages below error level do not mix
    // with the progress lines.
    av_log_set_level(AV_LOG_ERROR);
    // Keep freed memory in the heap: the buffers a figure's preparation frees would else be
    // handed back to the kernel and faulted in again by whichever side allocates next,
    // charging page faults to one side or the other at random.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    const std::string media = argv[1];
    std::cerr << "measuring (medians of interleaved rounds)\n";
    const char* keyGoal = ">= 1.5x, <= 4 allocations";
    // Files that are absent add no rows, so a partly filled media directory still gives a shorter
    // table. The order of these calls is the order of the rows.
    ConversionFigure("key-frame conversion, all-intra 1080p H.264", media + "/h264_intra_1080p.mp4",
                     keyGoal, keyGoal);
    ConversionFigure("key-frame conversion, all-intra 1080p HEVC", media + "/hevc_intra_1080p.mp4",
                     keyGoal, keyGoal);
    ConversionFigure("whole-stream conversion, 1080p 8 Mb/s H.264", media + "/h264_1080p.mp4",
                     "(kept)", ">= 1x");
    ConversionFigure("whole-stream conversion, 720p 1 Mb/s H.264", media + "/h264_720p.mp4",
                     "(kept)", ">= 1x");
    ConversionFigure("whole-stream conversion, 1080p HEVC", media + "/hevc_1080p.mp4", "(kept)",
                     ">= 1x");
    ScanFigures(media + "/h264_1080p.mp4");
    for (const char* name : {"big.mp4", "big.mkv", "big.ts"}) {
        ReadFigure(media + "/" + name);
    }
    for (const char* name :
         {"open.mp4", "open.mkv", "open.ts", "open.avi", "open.flv", "open.mp3"}) {
        OpenFigure(media + "/" + name);
    }
    VobFigure(media + "/open.vob");
    MeasuredDurationFigure(media, "aac", "ADTS");
    MeasuredDurationFigure(media, "mp3", "VBR MP3");
    // The table appears only once all figures are done; until then just the progress lines on
    // stderr show results.
    Print(std::cout);
    // The optional second argument names a file that gets the same table as stdout.
    if (argc > 2) {
        std::ofstream file(argv[2]);
        Print(file);
    }
    // The exit status does not depend on the goals: a run that misses them returns 0 too.
    return 0;
}
