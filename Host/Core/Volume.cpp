#include "Host/Core/Volume.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <fcntl.h>
#include <glog/logging.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "Host/Core/Bits.h"
#include "Host/Core/Exception.h"
#include "Host/Core/PrintableText.h"

namespace Quilex::Core {
namespace {

// mountinfo writes space, tab, newline and backslash in paths as "\ooo".
std::string UnescapeMountPath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            if (digits.size() == 3 &&
                digits.find_first_not_of("01234567") == std::string_view::npos) {
                out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) {
            break;
        }
        const size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        pos = end;
    }
    return fields;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool IsBlockDevice(const std::string& path, dev_t* rdev = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return false;
    }
    if (rdev) {
        *rdev = st.st_rdev;
    }
    return true;
}

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The /dev node the kernel names for a sysfs block-device folder, from its uevent.
std::string DeviceNodeOfSysfsFolder(const std::string& folder) {
    std::istringstream uevent(ReadWholeFile(folder + "/uevent"));
    std::string line;
    while (std::getline(uevent, line)) {
        if (line.rfind("DEVNAME=", 0) == 0) {
            const std::string node = "/dev/" + line.substr(8);
            return IsBlockDevice(node) ? node : std::string();
        }
    }
    return {};
}

std::string BlockDeviceOf(const MountInfoEntry& entry, bool wholeDevice) {
    // Device number 0 is the kernel's "no device" (tmpfs, proc, overlay, network mounts).
    if (entry.major == 0) {
        return {};
    }
    std::string folder = RealPath("/sys/dev/block/" + std::to_string(entry.major) + ":" +
                                  std::to_string(entry.minor));
    if (!folder.empty()) {
        // A partition's sysfs folder lies inside its disk's and has a "partition" file.
        if (wholeDevice && ::access((folder + "/partition").c_str(), F_OK) == 0) {
            folder = folder.substr(0, folder.rfind('/'));
        }
        std::string node = DeviceNodeOfSysfsFolder(folder);
        if (!node.empty()) {
            return node;
        }
    }
    dev_t rdev = 0;
    if (!wholeDevice && IsBlockDevice(entry.source, &rdev) && ::major(rdev) == entry.major &&
        ::minor(rdev) == entry.minor) {
        return entry.source;
    }
    return {};
}

void LogDVDRead(void*, dvd_logger_level_t level, const char* format, va_list args) {
    // libdvdread reports many benign conditions (missing backup files, no drive to
    // authenticate with) as errors; they stay verbose.
    // Called from C: nothing may escape.
    try {
        std::array<char, 1024> text{};
        std::vsnprintf(text.data(), text.size(), format, args);
        if (level == DVD_LOGGER_LEVEL_DEBUG || level == DVD_LOGGER_LEVEL_INFO) {
            VLOG(31) << "libdvdread: " << PrintableText(text.data());
        } else {
            VLOG(30) << "libdvdread: " << PrintableText(text.data());
        }
    } catch (...) {
    }
}

struct DVDReaderCloser {
    void operator()(dvd_reader_t* r) const { DVDClose(r); }
};
struct IfoCloser {
    void operator()(ifo_handle_t* h) const { ifoClose(h); }
};
struct DVDFileCloser {
    void operator()(dvd_file_t* f) const { DVDCloseFile(f); }
};

// 1 when the drive reports a copy protection system for the disc in it, 0 when it reports
// none, -1 when the device does not answer (not an optical drive, no disc, no access).
int DriveCopyrightProtection(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    dvd_struct request{};
    request.type = DVD_STRUCT_COPYRIGHT;
    request.copyright.layer_num = 0;
    const int result = ::ioctl(fd, DVD_READ_STRUCT, &request);
    ::close(fd);
    if (result < 0) {
        return -1;
    }
    return request.copyright.cpst != 0 ? 1 : 0;
}

}  // namespace

std::vector<MountInfoEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountInfoEntry> entries;
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));

        // id parent major:minor root mount-point options [optional...] - type source super
        const std::vector<std::string_view> fields = SplitFields(line);
        if (fields.size() < 7) {
            continue;
        }
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") {
            ++separator;
        }
        if (separator + 2 >= fields.size()) {
            continue;
        }
        unsigned major = 0, minor = 0;
        char tail = 0;
        const std::string device(fields[2]);
        if (std::sscanf(device.c_str(), "%u:%u%c", &major, &minor, &tail) != 2) {
            continue;
        }
        entries.push_back(
            {UnescapeMountPath(fields[4]), major, minor, UnescapeMountPath(fields[separator + 2])});
    }
    return entries;
}

std::string ObtainFullBSDDevicePathForVolumePath(const ioPath& volumePath, bool wholeDevice) {
    std::string path = volumePath.utf8string();
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    if (path.empty()) {
        return {};
    }
    const std::string resolved = RealPath(path);
    if (resolved.empty()) {
        return {};
    }
    // Later lines are mounted on top of earlier ones at the same point.
    const std::vector<MountInfoEntry> mounts =
        ParseMountInfo(ReadWholeFile("/proc/self/mountinfo"));
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        if (it->mountPoint == resolved) {
            return BlockDeviceOf(*it, wholeDevice);
        }
    }
    return {};
}

bool IsScrambledSector(const uint8_t* sector, size_t size) {
    try {
        DataBitInput bits(sector, size);
        // pack_start_code: 0x000001BA, then the MPEG-2 pack header ('01' marker).
        if (bits.ReadBits(32) != 0x000001BA || bits.ShowBits(2) != 0x1) {
            return false;
        }
        bits.SkipBits(9 * 8 + 5);
        const uint64_t packStuffingLength = bits.ReadBits(3);
        bits.SkipBits(packStuffingLength * 8);
        while (bits.BitsLeft() >= 6 * 8) {
            if (bits.ReadBits(24) != 0x000001) {
                return false;
            }
            const uint64_t streamId = bits.ReadBits(8);
            const uint64_t length = bits.ReadBits(16);  // PES_packet_length / header_length
            const bool mediaPacket = streamId == 0xBD || (streamId >= 0xC0 && streamId <= 0xEF);
            if (mediaPacket) {
                // '10' PES_scrambling_control(2) ...
                if (bits.ReadBits(2) != 0x2) {
                    return false;
                }
                return bits.ReadBits(2) != 0;
            }
            // System header, padding, private stream 2 (NAV data): never scrambled.
            bits.SkipBits(length * 8);
        }
    } catch (const IOException&) {
        // A packet that claims more bytes than the sector has: not a scrambled pack.
    }
    return false;
}

bool HasScrambledTitleSectors(const std::string& dvdPath) {
    // libdvdread reports a missing path on stderr and keeps its half-made reader; ask it
    // only about paths that exist.
    struct stat st {};
    if (dvdPath.empty() || ::stat(dvdPath.c_str(), &st) != 0) {
        return false;
    }
    static const dvd_logger_cb logger{&LogDVDRead};
    std::unique_ptr<dvd_reader_t, DVDReaderCloser> reader(
        DVDOpen2(nullptr, &logger, dvdPath.c_str()));
    if (!reader) {
        return false;
    }
    std::unique_ptr<ifo_handle_t, IfoCloser> vmg(ifoOpen(reader.get(), 0));
    if (!vmg || !vmg->vmgi_mat) {
        return false;
    }
    // A few VOBUs' worth from the start of each title set: CSS scrambles the video of
    // every title set it protects, from its first cell on.
    constexpr size_t SECTORS_PER_TITLE_SET = 64;
    std::vector<uint8_t> sectors(SECTORS_PER_TITLE_SET * DVD_VIDEO_LB_LEN);
    const int titleSets = vmg->vmgi_mat->vmg_nr_of_title_sets;
    for (int vts = 1; vts <= titleSets; ++vts) {
        std::unique_ptr<dvd_file_t, DVDFileCloser> file(
            DVDOpenFile(reader.get(), vts, DVD_READ_TITLE_VOBS));
        if (!file) {
            continue;
        }
        const ssize_t count = DVDReadBlocks(file.get(), 0, SECTORS_PER_TITLE_SET, sectors.data());
        for (ssize_t i = 0; i < count; ++i) {
            if (IsScrambledSector(sectors.data() + i * DVD_VIDEO_LB_LEN, DVD_VIDEO_LB_LEN)) {
                return true;
            }
        }
    }
    return false;
}

bool IsDVDProtected(const ioPath& rootPath) {
    const std::string device = ObtainFullBSDDevicePathForVolumePath(rootPath, false);
    if (!device.empty()) {
        const int drive = DriveCopyrightProtection(device);
        if (drive >= 0) {
            return drive == 1;
        }
    }
    return HasScrambledTitleSectors(device.empty() ? rootPath.utf8string() : device);
}

}  // namespace Quilex::Core
