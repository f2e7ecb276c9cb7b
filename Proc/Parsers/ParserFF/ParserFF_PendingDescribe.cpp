// Placeholder bodies for descriptions, metadata and detection, so that the parser links
// until the real ones land. Each gives an empty or neutral result.
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

SP<const Conf::IFormatFile> ParserFF::GetFormatFile() const {
    return Conf::IFormatFile::Create();
}

SP<const Conf::IFormatCodec> ParserFF::GetStreamExtInfo(Index stream) const {
    return m_formatContext ? GetFormatCodec(stream) : nullptr;
}

SP<Conf::IFormatCodec> ParserFF::GetFormatCodec(Index) const {
    return Conf::IFormatCodec::CreateUndefined();
}

void ParserFF::DetectBitrate() {}

void ParserFF::DetectFPS() {}

std::string GetMetadata(AVDictionary*, const char*) {
    return {};
}

Core::Property GetMetadata(AVDictionary*) {
    return Core::Property();
}

Core::Property ParseStreamMetadata(const AVDictionary*) {
    return Core::Property(Conf::IFormatCodec::TAG_STREAM_METADATA);
}

}  // namespace Quilex::Proc
