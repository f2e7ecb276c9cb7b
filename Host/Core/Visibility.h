#pragma once
// Every library here is compiled with hidden visibility: a symbol leaves its shared
// library only when it is declared between "#pragma GCC visibility push(default)" and
// "pop" (a header whose whole content is public) or carries QUILEX_EXPORT (one public
// declaration in a header that is otherwise internal).
#define QUILEX_EXPORT __attribute__((visibility("default")))
