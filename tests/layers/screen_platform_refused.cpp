// The screen reaching up to the platform.
#include "kit/platform/seam.h"
