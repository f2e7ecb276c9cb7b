// quilex._quilex: the library's answers in Python. The package quilex (python/quilex)
// re-exports what is defined here; quilex/__init__.pyi describes it for editors.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"
#include "JsonText.h"
#include "ProbeMany.h"
#include "Settings.h"
#include "SourceObject.h"
#include "Thumbnail.h"
#include "ToolCommands.h"

namespace py = pybind11;
using namespace Quilex::Python;
namespace Probe = Quilex::Probe;

namespace {

// Doc appends this to the help of probe and open, which take the same five settings; a setting
// added to SourceSettings has to be described here as well.
constexpr const char* SETTINGS_HELP = R"doc(
Settings, as keyword arguments (those of ``quilex-probe info``):
  overall_duration: 'shortest' (default), 'longest' or 'unknown': the file's duration
      when the container's own is missing or not trusted and the streams' replace it
  stream_duration: 0 the file's (default), 1 the shortest stream's, 2 the longest's,
      3 each stream's own
  charset: the charset of a text subtitle file (default: detected)
  max_open_bytes: bytes the analysis at open may read, 0 = no limit
  max_open_seconds: seconds the analysis at open may take, 0 = no limit
)doc";

// Returns a temporary. Its c_str() lives until the end of the module.def call that uses it, which
// is long enough because pybind11 copies the docstring.
std::string Doc(const std::string& text) { return text + SETTINGS_HELP; }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

// Runs a tool command for `path` without the GIL and gives its JSON as Python objects.
py::object CommandJson(const std::string& path, const Probe::Command& command,
                       const Probe::ParsedArgs& args) {
    // The release sits inside the guarded lambda, so the GIL is held again as soon as the command
    // returns or throws. The arguments are plain C++ values by then, and nothing in the lambda may
    // touch a Python object.
    const std::string text = Guarded(path, [&] {
        py::gil_scoped_release released;
        return RunToolCommand(command, args);
    });
    // Must stay outside the lambda above, since LoadJson needs the GIL. A JSON failure here is
    // therefore raised as the json module's own exception and not as a refusal of the path.
    return LoadJson(WithoutLineBreak(text));
}

// "10%" stays as it is; a number of seconds becomes the command's text for it.
std::string PositionText(const py::object& at) {
    // Strings are not examined here; text that is no valid position is left for the thumbnail
    // command to judge.
    if (py::isinstance<py::str>(at)) {
        return at.cast<std::string>();
    }
    // Python's bool is a subclass of int, so without the first test True would pass as a number
    // and mean one second.
    if (py::isinstance<py::bool_>(at) ||
        !(py::isinstance<py::int_>(at) || py::isinstance<py::float_>(at))) {
        throw py::type_error("at wants a percentage ('10%') or seconds (12.5)");
    }
    // Integers go through float as well, so 12 becomes "12.0" and 12.5 becomes "12.5". Python's
    // text for a float reads back as the same value.
    return py::str(py::float_(at)).cast<std::string>();
}

}  // namespace

PYBIND11_MODULE(_quilex, module) {
    module.doc() = "The compiled part of the quilex package; use the package itself.";
    // Runs while this module is being loaded: if quilex._errors cannot be imported or has no
    // RefusedError, importing this module fails too.
    RegisterRefusalTranslation(py::module_::import("quilex._errors"));

    // Settings left at None stay out of the command's arguments, so the command's own defaults
    // apply to them. A UsageError thrown while the command runs becomes a ValueError in Guarded,
    // with the option names turned into keyword names.
    module.def(
        "probe",
        [](const std::filesystem::path& path, std::optional<std::string> overallDuration,
           std::optional<int64_t> streamDuration, std::optional<std::string> charset,
           std::optional<int64_t> maxOpenBytes, std::optional<double> maxOpenSeconds) {
            const SourceSettings settings{overallDuration, streamDuration, charset, maxOpenBytes,
                                          maxOpenSeconds};
            return CommandJson(PathText(path), Probe::InfoCommand(),
                               InfoArguments(PathText(path), settings));
        },
        py::arg("path"), py::kw_only(), py::arg("overall_duration") = py::none(),
        py::arg("stream_duration") = py::none(), py::arg("charset") = py::none(),
        py::arg("max_open_bytes") = py::none(), py::arg("max_open_seconds") = py::none(),
        Doc(R"doc(
Describes the source at `path` (a file, or a DVD title as 'dvd://DISC:title=N'): the
object ``quilex-probe info PATH`` prints, as a dict:
  {'path', 'format', 'duration' (us), 'size' (bytes), 'seek_stream',
   'streams': [{'index', 'type', 'duration' (us), 'description'}]}
Raises quilex.RefusedError when the library refuses the source (with .code and .path),
ValueError for a bad setting.
)doc")
            .c_str());

    // Unlike probe, this keeps a parser alive between calls. The SourceObject is built without the
    // GIL, and the unique_ptr hands its ownership to the Python object. Bad settings surface
    // inside the constructor, within Guarded, and so also become a ValueError.
    module.def(
        "open",
        [](const std::filesystem::path& path, std::optional<std::string> overallDuration,
           std::optional<int64_t> streamDuration, std::optional<std::string> charset,
           std::optional<int64_t> maxOpenBytes, std::optional<double> maxOpenSeconds) {
            const SourceSettings settings{overallDuration, streamDuration, charset, maxOpenBytes,
                                          maxOpenSeconds};
            const std::string text = PathText(path);
            return Guarded(text, [&] {
                py::gil_scoped_release released;
                return std::make_unique<SourceObject>(text, settings);
            });
        },
        py::arg("path"), py::kw_only(), py::arg("overall_duration") = py::none(),
        py::arg("stream_duration") = py::none(), py::arg("charset") = py::none(),
        py::arg("max_open_bytes") = py::none(), py::arg("max_open_seconds") = py::none(),
        Doc(R"doc(
Opens the source at `path` (a file, or 'dvd://DISC:title=N') for reading its packets;
returns a quilex.Source, best used as a context manager:

    with quilex.open('clip.mp4') as source:
        for packet in source:
            ...

Raises quilex.RefusedError when the library refuses the source.
)doc")
            .c_str());

    module.def(
        "dvd",
        [](const std::filesystem::path& disc, std::optional<std::vector<int64_t>> titles) {
            Probe::ParsedArgs args;
            args.positional.push_back(PathText(disc));
            // None leaves the option out altogether, whereas an empty list is refused below, so
            // the two do not mean the same.
            if (titles) {
                std::string list;
                for (const int64_t title : *titles) {
                    if (title < 0) {
                        throw py::value_error("titles wants title numbers from 1 on");
                    }
                    // Builds the comma-separated text the option takes: [1, 3] gives "1" and then
                    // "1,3".
                    list += (list.empty() ? "" : ",") + std::to_string(title);
                }
                if (list.empty()) {
                    throw py::value_error("titles wants at least one title number");
                }
                args.options["titles"] = list;
            }
            return CommandJson(PathText(disc), Probe::DvdCommand(), args);
        },
        py::arg("disc"), py::arg("titles") = py::none(), R"doc(
Lists the titles of a DVD (a VIDEO_TS folder, the folder above it, or an image) as
``quilex-probe dvd DISC`` does:
  {'path', 'title_count', 'disc_duration' (us), 'encrypted',
   'titles': [{'title', 'path', 'duration' (us), 'chapters', 'streams', 'preview', 'error'}]}
`titles` limits it to those title numbers. Each title's 'path' opens with probe() and
open(). A title that fails is listed with its error; a disc that cannot be read raises
quilex.RefusedError.
)doc");

    module.def(
        "thumbnail",
        [](const std::filesystem::path& path, const py::object& at, std::optional<int64_t> width) {
            // Inspects a Python object, so it has to happen before the GIL is released below. A
            // wrong type raises TypeError before the source is touched.
            const std::string position = PositionText(at);
            const std::string text = PathText(path);
            // The picture comes back as plain C++ memory, because a numpy array cannot be created
            // while the GIL is released.
            Pixels pixels = Guarded(text, [&] {
                py::gil_scoped_release released;
                return TakeThumbnail(text, position, width);
            });
            // Rows come first, then columns, then the three colour bytes, packed without padding
            // between rows.
            py::array_t<uint8_t> picture({pixels.height, pixels.width, 3});
            // The length is that of the pixel buffer, not of the array, so rgb must hold no more
            // than height * width * 3 bytes: 172800 for a picture 320 wide and 180 high.
            std::memcpy(picture.mutable_data(), pixels.rgb.data(), pixels.rgb.size());
            return picture;
        },
        py::arg("path"), py::arg("at") = "10%", py::arg("width") = py::none(), R"doc(
The picture ``quilex-probe thumbnail`` takes of the source's main video stream (or its
cover picture), as a numpy array of shape (height, width, 3), dtype uint8, RGB: upright,
deinterlaced, at its display aspect. `at` is where: a share of the duration ('10%') or
seconds (12.5); `width` scales it to that many pixels wide (16 to 8192), the aspect kept.
Raises quilex.RefusedError for a source without a picture.
)doc");

    // Registers the class that open returns. pybind11 looks the type up when open is called, so
    // this may follow the definition of open but has to be done before its first call.
    BindSource(module);
    BindProbeMany(module);
}
