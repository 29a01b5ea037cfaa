#pragma once

namespace tavlen {

// Choice P of every menu: the kit's page dialog, then the reason into the
// node log while a page stands unanswered.
void request_page();

}  // namespace tavlen
