// The door reaching for the kit's module state.
#include "kit/kit_state.h"
