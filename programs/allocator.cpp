// Routes the programs' C++ allocations (operator new and delete) to
// mimalloc. Generation makes millions of small, short-lived strings and
// vectors, and mimalloc serves them in fewer instructions than the C
// library's allocator. Linked into the executables only, never into the
// library, so that programs embedding the generator keep their own choice.
#include <mimalloc-new-delete.h>
