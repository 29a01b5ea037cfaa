// The door drawing on the local screen itself.
#include "kit/screen/local_screen.h"
