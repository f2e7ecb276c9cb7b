#pragma once
// The pipeline's view of a whole DVD. The path syntax of one title is
// "dvd://" + disc path + ":title=" + title number, e.g. "dvd://path_to_dvd:title=1".
#include <boost/exception_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Host/Conf/Format.h"
#include "Host/Core/Path.h"
#include "Host/Core/RefCount.h"
#include "Host/Core/Types.h"
#include "Host/Pipeline/IFactories.h"
#include "Host/Pipeline/IStream.h"

#pragma GCC visibility push(default)

namespace Quilex::Proc {

// What a DVD reader found out about one title.
struct IDVDTitleInfo {
    IDVDTitleInfo() = default;
    // A failure record: only the error, and the end of the list.
    explicit IDVDTitleInfo(boost::exception_ptr failure)
        : error(std::move(failure)), isLast(true) {}

    Index title = 0;
    ioPath path;
    avTime duration = 0;
    SP<const Conf::IFormatFile> formatFile;
    std::vector<SP<const Conf::IFormatCodec>> streams;  // null entries kept
    SP<IVideoFrame> preview;                            // one picture of the main video stream
    boost::exception_ptr error;                         // what ended this title's extraction
    bool isLast = false;                                // the last title asked for
};

using IDVDCallback = std::function<void(IDVDTitleInfo&)>;

class IDVDReader : public virtual IRefCountable {
public:
    static inline const std::string DVD_PATH_PREFIX = "dvd://";
    static inline const std::string DVD_TITLE_PREFIX = ":title=";

    // A CSS protection detection; only reported.
    virtual bool IsEncrypted() const = 0;
    virtual avTime GetDiskDuration() const = 0;
    virtual uint32_t GetTitleCount() const = 0;
    virtual avTime GetTitleDuration(Index title) const = 0;
    virtual uint32_t GetChapterCount(Index title) const = 0;
    // The DVD path of a title, the one a parser factory opens.
    virtual ioPath GetTitlePath(Index title) const = 0;
    // Describes each title of `titles` in turn and hands every record to `callback` as
    // soon as it is done, failures included; the preview is taken at `previewPercent` of
    // the main video stream's duration, at most at `maxPreviewTime` (AV_NOPTS_VALUE: no
    // limit).
    virtual bool ExtractTitleInfo(const std::vector<Index>& titles, int previewPercent,
                                  avTime maxPreviewTime, IDVDCallback callback) = 0;
};

}  // namespace Quilex::Proc

#pragma GCC visibility pop
