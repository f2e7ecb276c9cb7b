/*
 * Converts FFmpeg's chapter array into a property tree built aside and attached to the file
 * description in one step at the end. Chapters with an unusable time base are dropped on the way.
 */
#include "Proc/Parsers/ParserFF/Chapters.h"

#include <string>

#include "Proc/Parsers/ParserFF/ParserFF.h"

namespace Quilex::Proc {

using Conf::IFormatFile;

void DescribeChapters(const AVFormatContext* ctx, Conf::IFormatFile& file) {
    if (ctx == nullptr || ctx->nb_chapters == 0 || ctx->chapters == nullptr) {
        return;
    }
    constexpr AVRational MICROSECONDS{1, 1000000};
    Core::Property chapters(IFormatFile::TAG_CHAPTERS);
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* chapter = ctx->chapters[i];
        if (chapter == nullptr || chapter->time_base.num <= 0 || chapter->time_base.den <= 0) {
            continue;  // a time base of 0 would make every time infinite
        }
        // The name is the number of entries kept so far, not `i`, so skipped chapters leave no
        // gap: if the second of three is dropped, the others are named 0 and 1.
        Core::Property entry(std::to_string(chapters.GetChildren().size()));
        entry.SetChildT(IFormatFile::TAG_CHAPTER_START,
                        av_rescale_q(chapter->start, chapter->time_base, MICROSECONDS));
        entry.SetChildT(IFormatFile::TAG_CHAPTER_END,
                        av_rescale_q(chapter->end, chapter->time_base, MICROSECONDS));
        entry.SetChildT(IFormatFile::TAG_TITLE, GetMetadata(chapter->metadata, "title"));
        chapters.AppendChild(std::move(entry));
    }
    file.Properties().SetChild(IFormatFile::TAG_CHAPTERS, chapters);
}

}  // namespace Quilex::Proc
