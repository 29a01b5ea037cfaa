// SFFAREA.DAT, the BBS's file areas: one 256-byte record per area, in area
// order, no header. Opened once at start-up and only ever read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/files/dos_file.h"

namespace tavlen {

constexpr std::size_t area_record_size = 256;

// The fields the program reads, each once in area_layout below.
enum class AreaField : std::uint8_t {
    access_level,            // u16: level the area requires
    title,                   // length byte + up to 40 characters
    directory,               // length byte + up to 60 characters, ends in a backslash
    exact_level_only,        // byte: 0 level at least access_level, else exactly it
    listing_in_display_dir,  // byte: 1 listing is BBSDISPLAY + "SFFIlES.<n>"
    extra_access_levels,     // 5 x u16: levels that see the area whatever else
};

struct FieldLayout {
    AreaField field;
    std::size_t offset;
    std::size_t width;
};

inline constexpr FieldLayout area_layout[] = {
    {AreaField::access_level, 0, 2},
    {AreaField::title, 2, 41},
    {AreaField::directory, 43, 61},
    {AreaField::exact_level_only, 166, 1},
    {AreaField::listing_in_display_dir, 167, 1},
    {AreaField::extra_access_levels, 170, 10},
};

constexpr const FieldLayout& layout_of(AreaField f) {
    for (const auto& l : area_layout)
        if (l.field == f) return l;
    return area_layout[0];
}

// One record as stored (little-endian numbers, length-prefixed texts).
struct AreaRecord {
    std::array<std::uint8_t, area_record_size> bytes{};

    std::uint16_t access_level() const;
    bool exact_level_only() const;
    bool listing_in_display_dir() const;
    std::uint16_t extra_access_level(int slot) const;  // slot 0 to 4
    std::string title() const;                         // at most 40 characters
    std::string directory() const;                     // at most 60 characters
};

// The same fields in plain form, for writing a record (the BBS's side;
// tests build their catalogues with it).
struct AreaFields {
    std::uint16_t access_level = 0;
    std::string title;
    std::string directory;
    std::uint8_t exact_level_only = 0;
    std::uint8_t listing_in_display_dir = 0;
    std::array<std::uint16_t, 5> extra_access_levels{};
};
AreaRecord make_area_record(const AreaFields& fields);

// The record last read; the list builder takes the title from it again.
extern AreaRecord current_area;

// Opens BBSSFFAREA read-only and returns the number of whole records. On
// failure shows the error to the sysop and ends the door (errorlevel 12).
std::uint32_t open_area_catalogue();
std::uint32_t area_count();
// One past the last area index a selection can hold: the count, held at 65,535.
std::uint16_t all_areas_end();
void close_area_catalogue();

struct AreaCatalogueState {
    dk::DosFile file;
    std::uint32_t count = 0;                       // whole records
    long read_position = -1;                       // where the next read starts; -1 unknown
};
extern AreaCatalogueState area_catalogue_state;
// Closes the catalogue and forgets it, current_area included.
void reset_area_catalogue_state();
bool area_catalogue_open();

// Reads the record at index x 256 into current_area. False when the whole
// record could not be read (a file that shrank): the buffer is then zeroed
// and the caller skips the area.
bool read_area(std::uint32_t index);

bool area_visible(const AreaRecord& area, std::uint16_t caller_level);
// SFFILES.BBS in the area's directory, or BBSDISPLAY (cut to 68 characters)
// + "SFFIlES." + area number.
std::string listing_path(const AreaRecord& area, std::uint32_t index);
inline std::string area_title(const AreaRecord& area) { return area.title(); }

}  // namespace tavlen
