#pragma once
// What the growth tests measure: the memory the process allocated itself.
#include <unistd.h>

#include <cstdio>

namespace test {

// Resident memory the process allocated itself: pages of the mapped libraries and files
// count as they are touched or evicted (a code path first taken late, or a busy machine
// reclaiming them), which says nothing about a leak.
inline long ResidentAnonymousBytes() {
    long pages = 0;
    long resident = 0;
    long fileBacked = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld %ld", &pages, &resident, &fileBacked) != 3) {
            resident = fileBacked = 0;
        }
        std::fclose(statm);
    }
    return (resident - fileBacked) * ::sysconf(_SC_PAGESIZE);
}

}  // namespace test
