// What the platform may use: its own headers, the caller's line, the
// screen and the text utilities.
#include "kit/platform/posix_parts.h"
#include "kit/platform/seam.h"
#include "kit/screen/renderer.h"
#include "kit/serial/fd_line.h"
#include "kit/textutil/cp437.h"
