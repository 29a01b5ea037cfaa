// The kit's own state, what its modules share and the program never sees.
//
// Each module keeps its state in one struct, declared in the module's own
// header with a reset of its own; this header brings them together. The
// control record (kit/control.h) is the one global by design: the program's
// interface.
//
//   module        header              state
//   the call      kit/phase.h         the phase (one value, its moves checked)
//   start         kit/start.h         start_state
//   configuration kit/config.h        config_state
//   drop files    kit/dropfile/dropfile.h  dropfile_state (EXITINFO.BBS included)
//   output, keys  kit/output.h        output_state (the key queue, kit/key_queue.h)
//   duties        kit/poll.h          poll_state
//   status line   kit/status_line.h   status_line_state
//   chat          kit/chat.h          chat_state
//   console       kit/console.h       console_state
//   caller's line kit/line_choice.h   line_choice_state
//   child runs    kit/run.h           run_state
//   display files kit/show_file.h     show_file_state
//   end           kit/leave.h         leave_state
#pragma once

#include "kit/chat.h"
#include "kit/config.h"
#include "kit/console.h"
#include "kit/control.h"
#include "kit/dropfile/dropfile.h"
#include "kit/kit.h"
#include "kit/leave.h"
#include "kit/line_choice.h"
#include "kit/output.h"
#include "kit/phase.h"
#include "kit/poll.h"
#include "kit/run.h"
#include "kit/show_file.h"
#include "kit/start.h"
#include "kit/status_line.h"

// dk::reset_kit_for_tests, the one reset of all of them, is in kit/kit.h.
