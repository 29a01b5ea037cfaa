// The kit reaching past the seam into the I/O core.
#include "kit/io/fd.h"
