#pragma once
// Mounted volumes and optical discs: which block device a volume lives on, and whether a
// DVD is CSS protected.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Host/Core/Path.h"

#pragma GCC visibility push(default)

namespace Quilex::Core {

// The block device ("/dev/sr0") of the volume mounted exactly at `volumePath` (after
// resolving symbolic links; one trailing separator is ignored), from /proc/self/mountinfo.
// With `wholeDevice` a partition gives its whole disk ("/dev/sdb" for "/dev/sdb1").
// "" when nothing is mounted there or the mount has no block device (a VIDEO_TS folder
// copied to a hard disk, tmpfs, network file systems).
std::string ObtainFullBSDDevicePathForVolumePath(const ioPath& volumePath, bool wholeDevice);

// True when the DVD mounted at `rootPath` is CSS protected: the drive's copyright
// information says so, or (for devices that do not answer, such as image files) the first
// sectors of a title set are scrambled. A detection that callers only report.
bool IsDVDProtected(const ioPath& rootPath);

// One line of /proc/self/mountinfo: the mount point (octal escapes such as "\040" for a
// space undone), the device number and the mount source.
struct MountInfoEntry {
    std::string mountPoint;
    unsigned major = 0;
    unsigned minor = 0;
    std::string source;
};
// Parses mountinfo text; malformed lines are skipped.
std::vector<MountInfoEntry> ParseMountInfo(std::string_view text);

// True when a 2048-byte DVD sector is an MPEG-2 pack whose first PES packet has its
// scrambling bits set (CSS scrambles the payload of video and audio packets).
bool IsScrambledSector(const uint8_t* sector, size_t size);
// Looks at the first sectors of each title set of the DVD at `dvdPath` (device, image
// file or folder) through libdvdread; true when any is scrambled. False when the disc
// cannot be read.
bool HasScrambledTitleSectors(const std::string& dvdPath);

}  // namespace Quilex::Core

#pragma GCC visibility pop
