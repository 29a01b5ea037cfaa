// What the door may use: the kit's operations, its DOS files, the text
// utilities, the door's own headers.
#include "door/list_builder.h"
#include "kit/files/dos_text_reader.h"
#include "kit/kit.h"
#include "kit/textutil/visible_text.h"

int probe() { return dk::control.error_code; }
