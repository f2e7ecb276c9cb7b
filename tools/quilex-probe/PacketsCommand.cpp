// packets: one JSON line per packet delivered by IParser::Read, optionally after a seek.
#include <limits>

#include "Command.h"
#include "Json.h"
#include "RecordingTracker.h"
#include "Source.h"

namespace Quilex::Probe {
namespace {

Json PacketToJson(const IDataPacket& packet) {
    Json json;
    json["stream"] = packet.GetStreamIndex();
    json["type"] = MediaTypeName(packet.GetMediaType());
    json["pts"] = TimeToJson(packet.GetPts());
    json["dts"] = TimeToJson(packet.GetDts());
    json["duration"] = TimeToJson(packet.GetDuration());
    json["size"] = packet.GetDataSize();
    json["key"] = packet.IsKeyFrame();
    return json;
}

// Both options are parsed before the source is opened, while the stream index of a seek can only
// be checked against the opened parser. The sequence is therefore parse, open, seek, read.
void RunPackets(const ParsedArgs& args, CommandContext& ctx) {
    // Without --limit every packet is listed.
    const uint64_t limit =
        args.Has("limit") ? args.GetUnsigned64("limit") : std::numeric_limits<uint64_t>::max();
    const auto seek = args.Find("seek");
    const auto target = seek ? std::optional(ParseSeekTarget(*seek)) : std::nullopt;

    const SP<Proc::IParser> parser = OpenParser(
        ctx.plugin, args.positional[0], WithOpenBudget(Proc::SettingsParser(), args), ctx.tracker);
    if (target) {
        parser->Seek(CheckedStreamIndex(*parser, target->first), target->second);
    }
    // Counts the lines written, not the stream position. With --limit 2 there are two reads and a
    // third packet is never requested; with --limit 0 the source is still opened and sought, but
    // nothing is read.
    for (uint64_t count = 0; count < limit; ++count) {
        const SP<IDataPacket> packet = parser->Read();
        // A null packet is the parser's end of data and ends the listing before the limit.
        if (!packet) {
            break;
        }
        // Each packet is written before the next is read, so a long source is not collected in
        // memory.
        WriteJsonLine(ctx.out, PacketToJson(*packet));
    }
}

}  // namespace

const Command& PacketsCommand() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const Command command{
        "packets",
        "list the packets the parser delivers",
        {"PATH"},
        WithOpenBudgetOptions({
            {"seek", "STREAM:MICROSECONDS", "seek there (IParser::Seek) before reading"},
            {"limit", "N", "stop after N packets"},
        }),
        "Prints one line per packet: {\"stream\", \"type\", \"pts\", \"dts\", \"duration\",\n"
        "\"size\", \"key\"}, times in us (null when absent).",
        RunPackets,
    };
    return command;
}

}  // namespace Quilex::Probe
