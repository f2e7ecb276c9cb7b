#pragma once
// The ways emulation-prevention bytes can be removed. RemoveEmulationByte takes the fastest
// this processor has; each way is reachable here so that all of them can be held against
// one another on the same data.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Quilex::Proc::CodecParsers::detail {

enum class Unescaping {
    RunCopies,   // the bytes between two removed 03s copied run by run: any processor
    Shuffles8,   // a step dense with escapes shuffled into place 8 bytes at a time: SSSE3
    Compress64,  // a step with escapes packed 64 bytes at a time: AVX-512 VBMI2
};

// Whether this processor can run `way`.
bool CanUnescapeWith(Unescaping way);

// RemoveEmulationByte done the given way, which the processor must be able to run.
std::vector<uint8_t> RemoveEmulationByteWith(Unescaping way, const uint8_t* data, size_t size);

}  // namespace Quilex::Proc::CodecParsers::detail
