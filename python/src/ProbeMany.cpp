#include "ProbeMany.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include "BatchInfo.h"
#include "Failure.h"
#include "JsonText.h"
#include "Settings.h"
#include "ToolCommands.h"

namespace Quilex::Python {
namespace py = pybind11;

namespace {

constexpr int64_t MAX_JOBS = 256;
// Lines written and not yet taken by Python: past these the batch's writer waits, and so,
// through the batch's window, do its workers.
constexpr size_t LINES_AHEAD = 256;

// The lines a batch writes, from its writer thread to the Python iterator.
class LineChannel {
public:
    // Waits while LINES_AHEAD lines are waiting; drops the line once the reader is gone.
    void Push(std::string line) {
        std::unique_lock lock(m_mutex);
        m_roomMade.wait(lock, [&] { return m_lines.size() < LINES_AHEAD || m_readerGone; });
        if (m_readerGone) {
            return;
        }
        m_lines.push_back(std::move(line));
        m_lineAdded.notify_one();
    }
    // The writer is done (with `failure` when the batch itself failed).
    void Finish(std::exception_ptr failure) {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_failure = failure;
        m_lineAdded.notify_all();
    }
    // The next line; nullopt once every line is taken. Rethrows the batch's failure.
    std::optional<std::string> Pop() {
        std::unique_lock lock(m_mutex);
        m_lineAdded.wait(lock, [&] { return !m_lines.empty() || m_finished; });
        if (m_lines.empty()) {
            if (m_failure) {
                std::rethrow_exception(std::exchange(m_failure, nullptr));
            }
            return std::nullopt;
        }
        std::string line = std::move(m_lines.front());
        m_lines.pop_front();
        m_roomMade.notify_one();
        return line;
    }
    // No more lines will be taken: the writer no longer waits.
    void Abandon() {
        std::lock_guard lock(m_mutex);
        m_readerGone = true;
        m_lines.clear();
        m_roomMade.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_lineAdded;
    std::condition_variable m_roomMade;
    std::deque<std::string> m_lines;
    bool m_finished = false;
    bool m_readerGone = false;
    std::exception_ptr m_failure;
};

// An output stream's buffer that cuts what is written into lines for the channel.
class LineBuffer : public std::streambuf {
public:
    explicit LineBuffer(LineChannel& channel) : m_channel(channel) {}

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        for (std::streamsize i = 0; i < count; ++i) {
            Put(text[i]);
        }
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            Put(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

private:
    void Put(char c) {
        if (c != '\n') {
            m_line += c;
            return;
        }
        m_channel.Push(std::move(m_line));
        m_line.clear();
    }

    LineChannel& m_channel;
    std::string m_line;
};

struct BatchRequest {
    std::vector<std::string> sources;
    SourceSettings settings;
    unsigned jobs = 1;
    std::chrono::milliseconds timeLimit{60000};
};

// One probe_many() run: the batch on a thread of its own, its lines for the iterator.
class Batch {
public:
    explicit Batch(BatchRequest request)
        : m_sources(std::move(request.sources)),
          m_cancelled(std::make_shared<std::atomic<bool>>()) {
        // The describe function is copied into the batch's workers, and one left behind on
        // a source that hangs may outlive this object: it holds what it uses itself.
        const std::shared_ptr<const Probe::Plugin> plugin = LinkedPlugin();
        const SourceSettings settings = request.settings;
        const std::shared_ptr<std::atomic<bool>> cancelled = m_cancelled;
        Probe::DescribeFunction describe = [plugin, settings, cancelled](const std::string& path) {
            if (*cancelled) {
                throw std::runtime_error("probe_many was stopped");
            }
            return WithoutLineBreak(
                RunToolCommand(Probe::InfoCommand(), InfoArguments(path, settings)));
        };
        const Probe::BatchOptions options{request.jobs, request.timeLimit, nullptr};
        m_writer = std::thread([this, describe = std::move(describe), options] {
            std::exception_ptr failure;
            try {
                LineBuffer buffer(m_channel);
                std::ostream out(&buffer);
                Probe::RunBatch(m_sources, describe, options, out);
            } catch (...) {
                failure = std::current_exception();
            }
            m_channel.Finish(failure);
        });
    }
    // A batch given up before its end stops taking sources: those not started are
    // skipped, those started finish (or reach their time limit) first.
    ~Batch() {
        *m_cancelled = true;
        m_channel.Abandon();
        // Python's other threads go on while the sources being probed finish.
        if (PyGILState_Check()) {
            py::gil_scoped_release released;
            m_writer.join();
        } else {
            m_writer.join();
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    std::optional<std::string> Next() { return m_channel.Pop(); }

private:
    const std::vector<std::string> m_sources;
    const std::shared_ptr<std::atomic<bool>> m_cancelled;
    LineChannel m_channel;
    std::thread m_writer;
};

BatchRequest MakeRequest(const py::iterable& paths, std::optional<int64_t> jobs, double timeLimit,
                         const SourceSettings& settings) {
    BatchRequest request;
    for (const py::handle path : paths) {
        request.sources.push_back(py::cast<std::filesystem::path>(path).string());
    }
    const int64_t jobCount = jobs.value_or(std::max(1u, std::thread::hardware_concurrency()));
    if (jobCount < 1 || jobCount > MAX_JOBS) {
        throw py::value_error("jobs wants 1 to " + std::to_string(MAX_JOBS));
    }
    request.jobs = static_cast<unsigned>(jobCount);
    if (!std::isfinite(timeLimit) || timeLimit <= 0 || timeLimit > 1e7) {
        throw py::value_error("time_limit wants a positive number of seconds");
    }
    request.timeLimit =
        std::chrono::milliseconds(std::max<int64_t>(1, std::llround(timeLimit * 1000)));
    request.settings = settings;
    // Bad settings fail the call, not every source: the info command checks them here.
    InfoArguments("", settings);
    ParserSettings(settings);
    return request;
}

}  // namespace

void BindProbeMany(py::module_& module) {
    py::class_<Batch>(module, "ProbeMany", R"doc(
The iterator probe_many() returns: one dict per source, in the order of the paths.
Dropping it before the end stops the batch (sources being probed finish first).
)doc")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](Batch& batch) {
            std::optional<std::string> line;
            {
                py::gil_scoped_release released;
                line = batch.Next();
            }
            if (!line) {
                throw py::stop_iteration();
            }
            return LoadJson(*line);
        });

    module.def(
        "probe_many",
        [](const py::iterable& paths, std::optional<int64_t> jobs, double timeLimit,
           std::optional<std::string> overallDuration, std::optional<int64_t> streamDuration,
           std::optional<std::string> charset, std::optional<int64_t> maxOpenBytes,
           std::optional<double> maxOpenSeconds) {
            const SourceSettings settings{overallDuration, streamDuration, charset, maxOpenBytes,
                                          maxOpenSeconds};
            BatchRequest request =
                Guarded("", [&] { return MakeRequest(paths, jobs, timeLimit, settings); });
            return std::make_unique<Batch>(std::move(request));
        },
        py::arg("paths"), py::arg("jobs") = py::none(), py::arg("time_limit") = 60.0, py::kw_only(),
        py::arg("overall_duration") = py::none(), py::arg("stream_duration") = py::none(),
        py::arg("charset") = py::none(), py::arg("max_open_bytes") = py::none(),
        py::arg("max_open_seconds") = py::none(), R"doc(
Probes many sources at once, as ``quilex-probe info -j JOBS PATH...`` does: each on a
worker thread of the library (`jobs` of them, default: the machine's cores), the results
in the order of `paths` as they are ready. Yields one dict per source: what probe() gives,
or for a refused source the error object {'error', 'code', 'path'} instead of raising. A
source that takes longer than `time_limit` seconds is given up ({'error': 'Gave up ...',
'code': None}); its worker is left behind. The GIL is not held while the library works,
so Python threads go on meanwhile. Settings as for probe().
)doc");
}

}  // namespace Quilex::Python
