/*
 * Pages the sysop and, if wants_chat is set afterwards, logs the page reason between two marker
 * lines.
 */
#include "door/page_request.h"

#include <cstring>
#include <string_view>

#include "door/node_log.h"
#include "kit/control.h"
#include "kit/kit.h"

namespace tavlen {

void request_page() {
    dk::page_sysop();
    if (!dk::control.wants_chat) return;
    log_event("SysOp Page Unanswered");
    log_event("***** Start of Reason for Page *****");
    // The length is capped at the field's size, so a reason without a terminator stays in bounds.
    log_event(std::string_view(dk::control.page_reason,
                               ::strnlen(dk::control.page_reason, sizeof dk::control.page_reason)));
    log_event("****** End of Reason for Page ******");
}

}  // namespace tavlen
