// The I/O core calling up into the platform.
#include "kit/platform/seam.h"
