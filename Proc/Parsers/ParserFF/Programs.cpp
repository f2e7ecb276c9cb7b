/*
 * Copies what libavformat knows about a container as a whole into the file's property tree. One
 * function builds the program list as a local subtree, attaches it to the file, then reads the
 * same subtree again to fill in the file-wide service name and provider. The other stores overall
 * bitrate and start time. The two share no state, and both only read the context.
 */
#include "Proc/Parsers/ParserFF/Programs.h"

#include <string>

#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

using Conf::IFormatFile;

void DescribePrograms(const AVFormatContext* ctx, Conf::IFormatFile& file) {
    if (ctx == nullptr || ctx->nb_programs == 0 || ctx->programs == nullptr) {
        return;
    }
    Core::Property programs(IFormatFile::TAG_PROGRAMS);
    for (unsigned i = 0; i < ctx->nb_programs; ++i) {
        const AVProgram* program = ctx->programs[i];
        if (program == nullptr) {
            continue;
        }
        // The key is the number of entries so far, not i, so a null program leaves no gap: if the
        // second of three is null, the others become "0" and "1".
        Core::Property entry(std::to_string(programs.GetChildren().size()));
        entry.SetChildT(IFormatFile::TAG_PROGRAM_ID, static_cast<int64_t>(program->id));
        entry.SetChildT(IFormatFile::TAG_PROGRAM_NUMBER,
                        static_cast<int64_t>(program->program_num));
        entry.SetChildT(IFormatFile::TAG_SERVICE_NAME,
                        GetMetadata(program->metadata, "service_name"));
        entry.SetChildT(IFormatFile::TAG_SERVICE_PROVIDER,
                        GetMetadata(program->metadata, "service_provider"));
        // Container ids (PIDs), not stream indices: the parser may put the streams in
        // another order than the program table lists them.
        Core::Property ids(IFormatFile::TAG_PROGRAM_STREAM_IDS);
        for (unsigned s = 0; s < program->nb_stream_indexes; ++s) {
            const unsigned index = program->stream_index[s];
            // A program may list an index that has no stream behind it; such entries are dropped,
            // and the remaining ids stay numbered without holes.
            if (index < ctx->nb_streams && ctx->streams[index] != nullptr) {
                ids.AppendChild(Core::Property(std::to_string(ids.GetChildren().size()),
                                               static_cast<int64_t>(ctx->streams[index]->id)));
            }
        }
        entry.SetChild(IFormatFile::TAG_PROGRAM_STREAM_IDS, ids);
        programs.AppendChild(std::move(entry));
    }
    file.Properties().SetChild(IFormatFile::TAG_PROGRAMS, programs);
    // A transport stream names its services per program, not as a whole: the file's
    // service is its first named program's.
    Core::Property& properties = file.Properties();
    // Each key is searched separately, so name and provider can come from different programs when
    // the first one carries only one of them.
    for (const std::string* key :
         {&IFormatFile::TAG_SERVICE_NAME, &IFormatFile::TAG_SERVICE_PROVIDER}) {
        const Core::Property* own = properties.FindChild(*key);
        if (own && own->HasValue() && !own->GetString().empty()) {
            continue;
        }
        for (const Core::Property& program : programs.GetChildren()) {
            if (const std::string value = program[*key].GetString(); !value.empty()) {
                properties.SetChildT(*key, value);
                break;
            }
        }
    }
}

void DescribeContainerTiming(const AVFormatContext* ctx, Conf::IFormatFile& file) {
    if (ctx == nullptr) {
        return;
    }
    if (ctx->bit_rate > 0) {
        file.Properties().SetChildT(IFormatFile::TAG_FORMAT_BITRATE, ctx->bit_rate);
    }
    // Zero is a real start time and negative ones occur, so only the AV_NOPTS_VALUE marker counts
    // as unknown.
    if (ctx->start_time != AV_NOPTS_VALUE) {
        file.Properties().SetChildT(IFormatFile::TAG_START_TIME, ctx->start_time);
    }
}

}  // namespace Quilex::Proc
