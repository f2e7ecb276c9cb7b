// Placeholder bodies for packet reading, start times, seeking and chapters, so that the
// parser links until the real ones land. Each gives an empty or neutral result.
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

Index ParserFF::GetSeekStream() {
    return 0;
}

void ParserFF::Seek(Index, avTime) {}

SP<IDataPacket> ParserFF::Read() {
    return nullptr;
}

AVPacket* ParserFF::ReadPacket() {
    return nullptr;
}

long long ParserFF::CalcContainerShift(unsigned) {
    return 0;
}

bool ParserFF::GetCurrentPacketPosition(AVFormatContext*, unsigned, PacketDesc&) {
    return false;
}

bool ParserFF::FindEndOfChapter(AVFormatContext*, long long, long long, long long&, long long&,
                                long long&, long long&, unsigned) {
    return false;
}

void ParserFF::RestorePacketPTS(AVPacket*) {}

void ParserFF::DetectRuntimeTimeshift(const AVPacket*) {}

void ParserFF::DetectAndFixRepeatingAudioPts(AVPacket&) {}

ParserFF::FirstPackets ParserFF::GetFirstPackets() {
    return {};
}

void ParserFF::DetectTimeShift(const FirstPackets&) {}

void ParserFF::GetFirstPacketExtradata(const FirstPackets&) {}

bool ParserFF::IsBinarySeek() const {
    return false;
}

bool ParserFF::BinarySeek(Index, avTime) const {
    return false;
}

// Rewinds plainly, so that the open-time duration measurement reads from the start.
int ParserFF::SeekToZero() {
    AVFormatContext* ctx = m_formatContext.get();
    return ctx ? avformat_seek_file(ctx, -1, INT64_MIN, 0, INT64_MAX, 0) : -1;
}

bool ParserFF::DetectVOBChapters() {
    return true;
}

bool ParserFF::DetectVOBChapters(unsigned, std::vector<long long>&) {
    return false;
}

}  // namespace Quilex::Proc
