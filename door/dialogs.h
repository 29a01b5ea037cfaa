// The new-files date and area range dialogs in front of a build. Every key
// is read with dk::choose_key over the set the field position allows.
#pragma once

#include <cstdint>
#include <optional>

namespace tavlen {

enum class DateAnswer { accepted, cancelled };
enum class RangeAnswer { build, no_build };

// The MMDDYY field; Enter at the first position takes today. Sets
// new_files_only before the first key whatever the outcome.
DateAnswer ask_start_date();
// The area range: an optional date, a starting area (0: area by area over
// all areas, built from here), an ending area.
RangeAnswer ask_area_range();
// A number field of one digit more than area_count has (at most 5); Q
// quits. Numbers above 65,535 are held at 65,535. 0 sets area_by_area.
std::optional<std::uint16_t> ask_area_number();

}  // namespace tavlen
