/*
 * Answers questions about a DVD through one opened context, and for listed titles gathers stream
 * descriptions and a preview picture. The constructor opens the disc, and the simple queries
 * forward to the context or give 0 or false when there is none. ExtractTitleInfo walks the list:
 * ExtractOneTitle switches the shared context to a title and fills a record, TakePreview decodes
 * one picture through a temporary chain of streams, and the callback receives the record. Because
 * all titles go through the same m_context, they are handled strictly one after another.
 */
#include "Proc/Parsers/DVD/DVDReader.h"

#include <glog/logging.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <chrono>

#include "Host/Core/Exception.h"
#include "Host/Core/PrintableText.h"
#include "Host/Pipeline/DemuxerQueue.h"
#include "Host/Pipeline/SettingsDeinterlace.h"
#include "Host/Pipeline/StreamReader.h"
#include "Proc/Parsers/DVD/ParserDVD.h"

namespace Quilex::Proc {

namespace {

// Adds the time from construction to destruction to a total, in microseconds.
class WorkingTime {
public:
    explicit WorkingTime(avTime& total) : m_total(total) {}
    ~WorkingTime() {
        // Runs on every way out of the scope, so time spent before an exception is counted too.
        m_total += std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - m_start)
                       .count();
    }
    // A copy would add the same span to the total a second time.
    WorkingTime(const WorkingTime&) = delete;
    WorkingTime& operator=(const WorkingTime&) = delete;

private:
    avTime& m_total;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace

SP<IDVDReader> DVDReader::Create(const ioPath& path, const SP<ICodecFactory>& codecFactory,
                                 const SP<IFilterFactory>& filterFactory) {
    return MakeRef<DVDReader>(path, codecFactory, filterFactory);
}

DVDReader::DVDReader(const ioPath& path, const SP<ICodecFactory>& codecFactory,
                     const SP<IFilterFactory>& filterFactory)
    : m_path(path), m_codecFactory(codecFactory), m_filterFactory(filterFactory) {
    m_context =
        AVFormatContextInputDVD::OpenDVD(ioPath(IDVDReader::DVD_PATH_PREFIX) + path.utf8string());
}

DVDReader::~DVDReader() {
    VLOG(30) << "Working time: " << m_workingTime << " for objects: " << m_objectCount;
    m_codecFactory.reset();
    m_filterFactory.reset();
    m_context.reset();
}

long DVDReader::Release() const {
    // The count is kept in a local because no member may be read once the object has deleted
    // itself.
    const long left = m_refCount.ReleaseImpl();
    if (left == 0) {
        delete this;
    }
    return left;
}

bool DVDReader::IsEncrypted() const {
    return m_context && m_context->GetContextDVD()->IsEncrypted();
}

avTime DVDReader::GetDiskDuration() const {
    return m_context ? m_context->GetContextDVD()->GetDiskDuration() : 0;
}

uint32_t DVDReader::GetTitleCount() const {
    return m_context ? static_cast<uint32_t>(m_context->GetContextDVD()->GetTitleCount()) : 0;
}

avTime DVDReader::GetTitleDuration(Index title) const {
    return m_context ? m_context->GetContextDVD()->GetTitleDuration(static_cast<int>(title)) : 0;
}

uint32_t DVDReader::GetChapterCount(Index title) const {
    return m_context ? static_cast<uint32_t>(
                           m_context->GetContextDVD()->GetChapterCount(static_cast<int>(title)))
                     : 0;
}

ioPath DVDReader::GetTitlePath(Index title) const {
    // Joined from the same two prefixes that ParseDVDPath splits at. No open disc is needed, so
    // failure records can carry a path too.
    return ioPath(IDVDReader::DVD_PATH_PREFIX) + m_path.utf8string() +
           IDVDReader::DVD_TITLE_PREFIX + std::to_string(title);
}

bool DVDReader::ExtractTitleInfo(const std::vector<Index>& titles, int previewPercent,
                                 avTime maxPreviewTime, IDVDCallback callback) {
    if (!m_context) {
        Core::Raise(DVDReaderException(), "DVD is not opened");
    }
    if (!callback) {
        Core::Raise(DVDReaderException(), "Callback is required opened");
    }
    // Covers the whole loop, including the time the callbacks take.
    const WorkingTime timer(m_workingTime);
    for (size_t i = 0; i < titles.size(); ++i) {
        const Index title = titles[i];
        // Judged by place in the list, not by title number: for {5, 2, 5} just the second 5 is
        // last. A failing title keeps the flag, so the receiver still sees the end.
        const bool isLast = i + 1 == titles.size();
        // Declared outside the try block so that the failure record can be built and reported
        // after the handler has ended.
        boost::exception_ptr error;
        try {
            IDVDTitleInfo info;
            info.title = title;
            info.isLast = isLast;
            ExtractOneTitle(title, previewPercent, maxPreviewTime, info);
            // Still inside the guard: if the callback throws on a good record, the same title is
            // reported again as a failure.
            callback(info);
            continue;
        } catch (...) {
            // The record carries the error; its call stack is for whoever debugs.
            VLOG(11) << Core::PrintableText(boost::current_exception_diagnostic_information(),
                                            Core::LineBreaks::Keep);
            error = boost::current_exception();
        }
        // Outside the guard: a callback that throws on a failure record ends the list.
        IDVDTitleInfo failure(error);
        // The failure goes out in a fresh record, so nothing ExtractOneTitle had half filled in
        // leaks out. The identifying fields therefore have to be set again.
        failure.title = title;
        failure.path = GetTitlePath(title);
        failure.isLast = isLast;
        callback(failure);
    }
    // Failed titles do not change the result; their errors are in the records. An empty list also
    // gives true, without a callback.
    return true;
}

void DVDReader::ExtractOneTitle(Index title, int previewPercent, avTime maxPreviewTime,
                                IDVDTitleInfo& info) {
    // Titles count from 1: on a disc with 3 titles, 1 to 3 pass while 0 and 4 are refused before
    // the context is touched.
    if (title == 0 || title > GetTitleCount()) {
        Core::Raise(DVDReaderException()
                        << TagTranscodingErrorCode(TE_CANT_OPEN_FILE) << TagStreamIndex(title),
                    "Invalid title number");
    }
    info.path = GetTitlePath(title);
    // Must come before the parser is created, which works on the same context and would otherwise
    // not see this title.
    m_context->OpenTitle(title);
    const SP<IParser> parser = ParserDVD::Create(m_context);
    info.duration = parser->GetDuration();
    info.formatFile = parser->GetFormatFile();

    int mainStream = -1;
    for (Index i = 0; i < parser->GetStreamCount(); ++i) {
        SP<const Conf::IFormatCodec> description = parser->GetStreamExtInfo(i);
        if (description && parser->GetStreamType(i) == MEDIA_TYPE_VIDEO) {
            const Core::Property* main =
                description->Properties().FindChild(Conf::IFormatCodec::TAG_MAIN_STREAM);
            if (main && main->GetBool()) {
                // There is no break, so if several video streams are flagged as main, the last one
                // is taken.
                mainStream = static_cast<int>(i);
            }
        }
        // Null descriptions are added as well, so that the position in info.streams stays equal to
        // the parser's stream index. The move has to follow the last use of the description.
        info.streams.push_back(std::move(description));
    }
    // A title without a main video stream is still a success; its record just gets no preview.
    if (mainStream >= 0) {
        info.preview =
            TakePreview(parser, static_cast<Index>(mainStream), previewPercent, maxPreviewTime);
        ++m_objectCount;
    }
}

SP<IVideoFrame> DVDReader::TakePreview(const SP<IParser>& parser, Index stream, int previewPercent,
                                       avTime maxPreviewTime) {
    // Each stage wraps the one before: parser, demuxer queue, reader, raw stream, decoder, filter.
    // The chain is local and serves this one picture.
    const SP<DemuxerQueue> demuxer = DemuxerQueue::Create(parser);
    const SP<StreamReader> reader = StreamReader::Create(demuxer);
    const SP<IStreamRaw> raw = reader->GetStream(stream);
    const SP<IStreamVideo> decoded = m_codecFactory->CreateVideoDecoder(raw, "");
    const SP<IStreamVideoEx> filtered =
        m_filterFactory->CreateVideoFilter(decoded, SettingsDeinterlace(0, 1), ImplNames::DEFAULT);

    // Multiplied before dividing, since the integer quotient previewPercent / 100 would be 0 for
    // anything below 100. A duration of 7200 at 10 percent gives 720, and a maximum of 60 then
    // lowers that to 60.
    avTime at = filtered->GetDuration() * previewPercent / 100;
    // AV_NOPTS_VALUE stands for no limit. It is the lowest 64-bit number, so without this test
    // every position would be cut down to it.
    if (maxPreviewTime != AV_NOPTS_VALUE && at > maxPreviewTime) {
        at = maxPreviewTime;
    }
    SP<IStream> origin;
    filtered->SeekFrame(at, origin);
    // The seek only sets the position; a frame has to be pulled before GetFrame can return the
    // picture there.
    filtered->NextFrame();
    return filtered->GetFrame();
}

}  // namespace Quilex::Proc
