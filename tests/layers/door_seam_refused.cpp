// The door reaching past the kit to the platform.
#include "kit/platform/seam.h"
