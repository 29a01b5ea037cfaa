// The text utilities reaching for the platform.
#include "kit/platform/seam.h"
