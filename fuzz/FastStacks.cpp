// Every refusal records the call stack with backtrace() and backtrace_symbols(), which
// under the sanitizers costs more than the parsing itself. The fuzz targets do not read
// those stacks, so this executable's own backtrace() (found before the C library's)
// records none; the refusals are thrown and caught exactly as before.
#include <execinfo.h>

extern "C" int backtrace(void**, int) { return 0; }
