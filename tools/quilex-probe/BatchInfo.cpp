#include "BatchInfo.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ErrorReport.h"
#include "Host/Conf/Format.h"
#include "Host/Core/Exception.h"
#include "StderrLog.h"
#include "TextSummary.h"

namespace Quilex::Probe {
namespace {

using Clock = std::chrono::steady_clock;

// How often the writer looks for sources past their time limit while it waits for lines.
constexpr std::chrono::milliseconds TIME_LIMIT_CHECK_INTERVAL{50};

// A source a worker has taken whose line is not written yet.
struct Slot {
    std::string path;
    Clock::time_point started;
    std::optional<std::string> line;  // set once: by its worker, or when it is given up
    bool refused = false;
};

// What the workers and the writer share; the workers hold it, so that a worker left
// behind on a source that hangs never outlives it.
struct Shared {
    Shared(const std::vector<std::string>& all, DescribeFunction function, size_t ahead)
        : sources(all), total(all.size()), window(ahead), describe(std::move(function)) {}

    // Read only while a source is taken, and the batch ends only once every source is
    // taken: a worker left behind never reads it after the caller has let it go.
    const std::vector<std::string>& sources;
    const size_t total;
    const size_t window;  // the most sources taken and not yet written
    const DescribeFunction describe;
    std::mutex mutex;
    std::condition_variable lineSet;   // a worker (or the time limit) set a line
    std::condition_variable roomMade;  // the writer let lines go: the window moved on
    // Sources firstUnwritten to next - 1, in input order.
    std::deque<Slot> unwritten;
    size_t firstUnwritten = 0;
    size_t next = 0;  // the next source to take
};

// `replace` turns bytes that are not UTF-8, which a file name may contain, into U+FFFD. The strict
// default would throw, and from Work's catch block that would end the process.
std::string ErrorLine(const std::exception_ptr& failure, const std::string& path) {
    return FailureToJson(DescribeFailure(failure), path)
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The next source's index and path, once it is within the window; nullopt when every
// source is taken.
std::optional<std::pair<size_t, std::string>> TakeSource(Shared& shared) {
    std::unique_lock lock(shared.mutex);
    shared.roomMade.wait(lock, [&] {
        return shared.next >= shared.total || shared.next < shared.firstUnwritten + shared.window;
    });
    if (shared.next >= shared.total) {
        return std::nullopt;
    }
    const size_t index = shared.next++;
    shared.unwritten.push_back(Slot{shared.sources[index], Clock::now(), std::nullopt, false});
    return std::pair(index, shared.sources[index]);
}

void Work(const std::shared_ptr<Shared>& shared) {
    while (const auto source = TakeSource(*shared)) {
        const auto& [index, path] = *source;
        std::string line;
        bool refused = false;
        try {
            line = shared->describe(path);
        } catch (...) {
            line = ErrorLine(std::current_exception(), path);
            refused = true;
        }
        std::lock_guard lock(shared->mutex);
        // A source given up meanwhile has its line already, and may be written and gone.
        if (index >= shared->firstUnwritten) {
            Slot& slot = shared->unwritten[index - shared->firstUnwritten];
            if (!slot.line) {
                slot.line = std::move(line);
                slot.refused = refused;
            }
        }
        shared->lineSet.notify_one();
    }
}

std::string GiveUpLine(const std::string& path, std::chrono::milliseconds limit) {
    Json error;
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", static_cast<double>(limit.count()) / 1000);
    error["error"] =
        std::string("Gave up on the source after ") + seconds + " s: it did not finish opening";
    error["code"] = static_cast<int>(TE_TIME_LIMIT);
    error["path"] = path;
    return error.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "37/200 files [#####.....] 52.1 files/s, 0:00:03 left" on the log's status line.
class BatchProgress {
public:
    BatchProgress(StderrLog* line, size_t total) : m_line(line), m_total(total) {}
    ~BatchProgress() {
        if (m_drawn) {
            m_line->EndStatus();
        }
    }
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    void Update(size_t done) {
        const Clock::time_point now = Clock::now();
        if (!m_line || (now - m_lastDraw < std::chrono::milliseconds(100) && done < m_total)) {
            return;
        }
        m_lastDraw = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        const size_t width = 30;
        const size_t filled = m_total ? done * width / m_total : width;
        const std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
        const double left = rate > 0 ? static_cast<double>(m_total - done) / rate : 0;
        char text[160];
        std::snprintf(text, sizeof text, "%zu/%zu files [%s] %.1f files/s, %s left", done, m_total,
                      bar.c_str(), rate, ClockTime(static_cast<int64_t>(left * 1e6)).c_str());
        m_line->ShowStatus(text);
        m_drawn = true;
    }

private:
    StderrLog* m_line;
    size_t m_total;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_lastDraw{};
    bool m_drawn = false;
};

bool HasMediaExtension(const std::filesystem::path& path) {
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> all;
        for (const std::string* group :
             {&Conf::IFormatFile::GROUP_ALL_VIDEO, &Conf::IFormatFile::GROUP_ALL_AUDIO,
              &Conf::IFormatFile::GROUP_ALL_SUBTITLES, &Conf::IFormatFile::GROUP_FF_IMAGES,
              &Conf::IFormatFile::GROUP_OTHER}) {
            const std::vector<std::string> some = Conf::GetSupportedFormatExtensions(*group);
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }();
    std::string extension = path.extension().string();
    // Names without an extension and names ending in a bare dot stop here.
    if (extension.size() < 2) {
        return false;
    }
    extension.erase(0, 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes beyond ASCII can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// Each line enters `out` whole, its line break with it, in one write; then the lot is
// flushed, so that a reader of the output sees every line as soon as it is written.
void WriteLines(std::vector<std::string>& lines, std::ostream& out) {
    for (std::string& line : lines) {
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    out.flush();
}

}  // namespace

BatchOutcome RunBatch(const std::vector<std::string>& sources, const DescribeFunction& describe,
                      const BatchOptions& options, std::ostream& out) {
    const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, sources.size()));
    const auto shared =
        std::make_shared<Shared>(sources, describe, size_t{jobs} * SOURCES_AHEAD_PER_JOB);
    std::vector<std::thread> workers;
    const auto startWorker = [&] { workers.emplace_back(Work, shared); };
    for (unsigned i = 0; i < jobs; ++i) {
        startWorker();
    }

    BatchOutcome outcome;
    BatchProgress progress(options.progressLine, sources.size());
    size_t written = 0;
    std::vector<std::string> ready;  // lines taken from the window, to be written
    std::unique_lock lock(shared->mutex);
    while (written < sources.size()) {
        shared->lineSet.wait_for(lock, TIME_LIMIT_CHECK_INTERVAL, [&] {
            return !shared->unwritten.empty() && shared->unwritten.front().line;
        });
        const Clock::time_point now = Clock::now();
        for (Slot& slot : shared->unwritten) {
            if (!slot.line && now - slot.started > options.timeLimit) {
                // Its worker cannot be stopped: it is left behind, and another one
                // carries on with the rest.
                slot.line = GiveUpLine(slot.path, options.timeLimit);
                slot.refused = true;
                outcome.abandoned = true;
                startWorker();
            }
        }
        while (!shared->unwritten.empty() && shared->unwritten.front().line) {
            ready.push_back(std::move(*shared->unwritten.front().line));
            outcome.refused += shared->unwritten.front().refused;
            shared->unwritten.pop_front();
            ++shared->firstUnwritten;
        }
        if (ready.empty()) {
            continue;
        }
        shared->roomMade.notify_all();
        // Written without the lock: the workers go on while stdout takes its time.
        lock.unlock();
        WriteLines(ready, out);
        written += ready.size();
        ready.clear();
        progress.Update(written);
        lock.lock();
    }
    lock.unlock();
    if (outcome.abandoned) {
        for (std::thread& worker : workers) {
            worker.detach();
        }
    } else {
        for (std::thread& worker : workers) {
            worker.join();
        }
    }
    return outcome;
}

std::vector<std::string> CollectSources(const std::vector<std::string>& paths, bool recursive) {
    namespace fs = std::filesystem;
    std::vector<std::string> sources;
    for (const std::string& path : paths) {
        std::error_code error;
        // Anything that is not a folder is passed on unchecked, even a missing file, so that its
        // failure shows up when it is opened.
        if (!recursive || !fs::is_directory(path, error)) {
            sources.push_back(path);
            continue;
        }
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(
                 path, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError) && HasMediaExtension(it->path())) {
                found.push_back(it->path().string());
            }
        }
        // Directory iteration has no defined order. Sorting each folder on its own keeps the order
        // in which the paths were given.
        std::sort(found.begin(), found.end());
        sources.insert(sources.end(), found.begin(), found.end());
    }
    return sources;
}

}  // namespace Quilex::Probe
