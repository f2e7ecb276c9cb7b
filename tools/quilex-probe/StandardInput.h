#pragma once
// Standard input as a byte input: a pipe cannot go back, so what has been read is kept in
// an unnamed temporary file, from which every seek back is served; a seek forward reads
// on to the position.
#include "Host/Core/DataInput.h"

namespace Quilex::Probe {

// Reads descriptor `fd` (standard input: 0). Throws Core::IOException when no temporary
// file can be made; a failed read of the descriptor throws from Read and SetPosition.
SP<Core::IDataInput> CreateStandardInput(int fd = 0);

}  // namespace Quilex::Probe
