#pragma once
// The pipeline's view of a whole DVD: titles, chapters and durations, the DVD path of each
// title, and per-title descriptions with one preview picture.
//
//     SP<IDVDReader> disc = DVDReader::Create("/media/DISC", codecs, filters);
//     disc->ExtractTitleInfo({1, 2}, 10, AV_NOPTS_VALUE, [](IDVDTitleInfo& title) { ... });
#include <cstdint>
#include <memory>
#include <vector>

#include "Host/Core/Path.h"
#include "Host/Core/RefCount.h"
#include "Host/Core/Visibility.h"
#include "Host/Pipeline/IDVDReader.h"
#include "Host/Pipeline/IFactories.h"
#include "Host/Pipeline/IParser.h"

namespace Quilex::Proc {

class AVFormatContextInputDVD;

class DVDReader : public virtual IDVDReader {
public:
    // Opens the disc at `path` (a VIDEO_TS folder, the folder above it or an image file;
    // no "dvd://" prefix). The errors of opening a disc leave Create.
    QUILEX_EXPORT static SP<IDVDReader> Create(const ioPath& path,
                                               const SP<ICodecFactory>& codecFactory,
                                               const SP<IFilterFactory>& filterFactory);

    DVDReader(const ioPath& path, const SP<ICodecFactory>& codecFactory,
              const SP<IFilterFactory>& filterFactory);  // use Create
    ~DVDReader() override;
    DVDReader(const DVDReader&) = delete;
    DVDReader& operator=(const DVDReader&) = delete;

    long AddRef() const override { return m_refCount.AddRefImpl(); }
    long GetRefCount() const override { return m_refCount.GetRefCountImpl(); }
    long Release() const override;

    bool IsEncrypted() const override;
    avTime GetDiskDuration() const override;
    uint32_t GetTitleCount() const override;
    avTime GetTitleDuration(Index title) const override;
    uint32_t GetChapterCount(Index title) const override;
    ioPath GetTitlePath(Index title) const override;
    // Describes the titles in list order, each reported to `callback` when done; a title
    // that fails is reported with its error and the next one is processed. Throws
    // DVDReaderException without a disc or without a callback.
    bool ExtractTitleInfo(const std::vector<Index>& titles, int previewPercent,
                          avTime maxPreviewTime, IDVDCallback callback) override;

private:
    // Fills `info` for title `title`: path, parser, descriptions, preview.
    void ExtractOneTitle(Index title, int previewPercent, avTime maxPreviewTime,
                         IDVDTitleInfo& info);
    // The picture of stream `stream` at `previewPercent` of its duration (at most
    // `maxPreviewTime`), deinterlaced; null when the stream ends before.
    SP<IVideoFrame> TakePreview(const SP<IParser>& parser, Index stream, int previewPercent,
                                avTime maxPreviewTime);

    RefCountImpl m_refCount;
    std::shared_ptr<AVFormatContextInputDVD> m_context;
    ioPath m_path;
    SP<ICodecFactory> m_codecFactory;
    SP<IFilterFactory> m_filterFactory;
    avTime m_workingTime = 0;  // microseconds spent extracting titles
    uint64_t m_objectCount = 0;
};

}  // namespace Quilex::Proc
