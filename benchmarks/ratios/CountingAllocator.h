#pragma once
// The number of heap allocations the process has made so far (malloc, calloc, realloc,
// the aligned forms and operator new), for figures that count allocations per packet.
#include <atomic>
#include <cstdint>

namespace bench {

extern std::atomic<uint64_t> g_allocations;

inline uint64_t Allocations() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace bench
