#include "Proc/Parsers/ParserFF/Dispositions.h"

namespace Quilex::Proc {

namespace {

struct NamedFlag {
    int flag;
    const char* name;  // libavformat's own name of the flag (av_disposition_to_string)
};

// Every flag of libavformat 59 and later; a fixed list, so that every stream description
// has the same children on every FFmpeg release.
constexpr NamedFlag FLAGS[] = {
    {AV_DISPOSITION_DEFAULT, "default"},
    {AV_DISPOSITION_DUB, "dub"},
    {AV_DISPOSITION_ORIGINAL, "original"},
    {AV_DISPOSITION_COMMENT, "comment"},
    {AV_DISPOSITION_LYRICS, "lyrics"},
    {AV_DISPOSITION_KARAOKE, "karaoke"},
    {AV_DISPOSITION_FORCED, "forced"},
    {AV_DISPOSITION_HEARING_IMPAIRED, "hearing_impaired"},
    {AV_DISPOSITION_VISUAL_IMPAIRED, "visual_impaired"},
    {AV_DISPOSITION_CLEAN_EFFECTS, "clean_effects"},
    {AV_DISPOSITION_ATTACHED_PIC, "attached_pic"},
    {AV_DISPOSITION_TIMED_THUMBNAILS, "timed_thumbnails"},
    {AV_DISPOSITION_CAPTIONS, "captions"},
    {AV_DISPOSITION_DESCRIPTIONS, "descriptions"},
    {AV_DISPOSITION_METADATA, "metadata"},
    {AV_DISPOSITION_DEPENDENT, "dependent"},
    {AV_DISPOSITION_STILL_IMAGE, "still_image"},
};

}  // namespace

void DescribeDispositions(const AVStream& stream, Conf::IFormatCodec& description) {
    Core::Property flags(Conf::IFormatCodec::TAG_DISPOSITION);
    for (const NamedFlag& named : FLAGS) {
        flags.AppendChild(Core::Property(named.name, (stream.disposition & named.flag) != 0));
    }
    description.Properties().SetChild(Conf::IFormatCodec::TAG_DISPOSITION, flags);
}

}  // namespace Quilex::Proc
