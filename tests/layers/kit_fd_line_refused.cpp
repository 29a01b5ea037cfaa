// The kit reaching past the seam into the POSIX backend's line.
#include "kit/serial/fd_line.h"
