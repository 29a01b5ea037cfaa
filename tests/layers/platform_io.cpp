// The platform on the I/O core it links.
#include "kit/io/fd.h"
#include "kit/io/syscalls.h"
