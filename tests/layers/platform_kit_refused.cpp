// The platform calling up into the kit.
#include "kit/kit.h"
