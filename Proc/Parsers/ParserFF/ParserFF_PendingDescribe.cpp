// Placeholder bodies for the stream descriptions, so that the parser links until the
// real ones land. Each gives an empty or neutral result.
#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

SP<const Conf::IFormatCodec> ParserFF::GetStreamExtInfo(Index stream) const {
    return m_formatContext ? GetFormatCodec(stream) : nullptr;
}

SP<Conf::IFormatCodec> ParserFF::GetFormatCodec(Index) const {
    return Conf::IFormatCodec::CreateUndefined();
}

}  // namespace Quilex::Proc
