#include "door/area_catalogue.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "door/open_failure.h"
#include "door/program_settings.h"
#include "kit/control.h"
#include "kit/files/dos_file.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"

namespace tavlen {

// Overwritten by each read_area, so copy out anything needed beyond the next read.
AreaRecord current_area;
AreaCatalogueState area_catalogue_state;

namespace {

// Low byte first, whatever the host's own order: bytes 2C 01 give 0x012C, or 300. The offset is
// not checked, so offset + 1 must lie within the record.
std::uint16_t u16_at(const AreaRecord& r, std::size_t offset) {
    return static_cast<std::uint16_t>(r.bytes[offset] | (r.bytes[offset + 1] << 8));
}

void put_u16(AreaRecord& r, std::size_t offset, std::uint16_t v) {
    r.bytes[offset] = static_cast<std::uint8_t>(v & 0xFF);
    r.bytes[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The length byte says how many characters; a zero byte ends them early,
// and nothing past the field's own bytes is ever taken.
std::string text_at(const AreaRecord& r, AreaField f) {
    const FieldLayout& l = layout_of(f);
    std::size_t n = r.bytes[l.offset];
    // One byte of the width is the length itself: a title field 41 wide with a length byte of 200
    // is cut to 40.
    if (n > l.width - 1) n = l.width - 1;
    const char* p = reinterpret_cast<const char*>(&r.bytes[l.offset + 1]);
    const void* nul = std::memchr(p, 0, n);
    if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - p);
    return std::string(p, n);
}

// Text too long for the field is cut, so a directory of 70 characters is stored as 60 with a
// length byte of 60. Bytes after a shorter text are left as they were.
void put_text(AreaRecord& r, AreaField f, const std::string& text) {
    const FieldLayout& l = layout_of(f);
    std::size_t n = text.size() < l.width - 1 ? text.size() : l.width - 1;
    r.bytes[l.offset] = static_cast<std::uint8_t>(n);
    std::memcpy(&r.bytes[l.offset + 1], text.data(), n);
}

}  // namespace

std::uint16_t AreaRecord::access_level() const {
    return u16_at(*this, layout_of(AreaField::access_level).offset);
}
bool AreaRecord::exact_level_only() const {
    return bytes[layout_of(AreaField::exact_level_only).offset] != 0;
}
bool AreaRecord::listing_in_display_dir() const {
    // Only the value 1 counts here, whereas any nonzero byte turns on exact_level_only.
    return bytes[layout_of(AreaField::listing_in_display_dir).offset] == 1;
}
std::uint16_t AreaRecord::extra_access_level(int slot) const {
    // Each slot takes two bytes: slot 4 starts at 170 + 8 = 178 and ends the field at 179. The
    // slot is not checked against that range.
    return u16_at(*this, layout_of(AreaField::extra_access_levels).offset + 2 * slot);
}
std::string AreaRecord::title() const { return text_at(*this, AreaField::title); }
std::string AreaRecord::directory() const { return text_at(*this, AreaField::directory); }

AreaRecord make_area_record(const AreaFields& fields) {
    AreaRecord r;
    put_u16(r, layout_of(AreaField::access_level).offset, fields.access_level);
    put_text(r, AreaField::title, fields.title);
    put_text(r, AreaField::directory, fields.directory);
    r.bytes[layout_of(AreaField::exact_level_only).offset] = fields.exact_level_only;
    r.bytes[layout_of(AreaField::listing_in_display_dir).offset] = fields.listing_in_display_dir;
    for (int i = 0; i < 5; ++i)
        put_u16(r, layout_of(AreaField::extra_access_levels).offset + 2 * i,
                fields.extra_access_levels[i]);
    return r;
}

namespace {

// What names the area file when the configuration gave none: the
// configuration, and why it gave none.
std::string missing_area_file_text() {
    const char* config = dk::control.config_path && dk::control.config_path[0] ? dk::control.config_path : "door.cfg";
    const int error = dk::config_open_error();
    if (error == 0) return std::string("BBSSFFAREA (not set in ") + config + ")";
    return std::string("BBSSFFAREA (") + config + ": " + dk::dos_path::open_failure_reason(error) + ")";
}

}  // namespace

std::uint32_t open_area_catalogue() {
    auto& c = area_catalogue_state;
    c.file.close();
    c.count = 0;
    c.read_position = -1;
    if (settings.area_file_path[0] == '\0') fail_to_open(missing_area_file_text(), "Error opening SFFAREA.DAT file");
    if (!c.file.open_regular(settings.area_file_path, "rb")) {
        // A file that is not there is named alone; any other refusal with
        // its reason.
        const int error = c.file.error_number();
        std::string what = settings.area_file_path;
        if (error != ENOENT && error != ENOTDIR) what += " (" + dk::dos_path::open_failure_reason(error) + ")";
        fail_to_open(what, "Error opening SFFAREA.DAT file");
    }
    long length = c.file.size();
    c.count = length > 0 ? static_cast<std::uint32_t>(static_cast<unsigned long>(length) / area_record_size) : 0;
    return c.count;
}

std::uint32_t area_count() { return area_catalogue_state.count; }
std::uint16_t all_areas_end() {
    const std::uint32_t count = area_catalogue_state.count;
    // Capping before the cast matters: 70,000 would otherwise wrap to 4,464. With the cap the last
    // index below the end is 65,534.
    return static_cast<std::uint16_t>(count > 0xFFFF ? 0xFFFF : count);
}
// Unlike the reset below, this keeps the count, so area_count still answers after closing.
void close_area_catalogue() {
    area_catalogue_state.file.close();
    area_catalogue_state.read_position = -1;
}
void reset_area_catalogue_state() {
    area_catalogue_state.file.close();
    area_catalogue_state = AreaCatalogueState{};
    current_area = AreaRecord{};
}
bool area_catalogue_open() { return area_catalogue_state.file.is_open(); }

bool read_area(std::uint32_t index) {
    auto& c = area_catalogue_state;
    // Index 3 starts at 768; once it is read the position is 1024, which is where index 4 starts,
    // so that read needs no seek.
    std::uint32_t offset = index * static_cast<std::uint32_t>(area_record_size);
    std::size_t got = 0;
    // Areas are mostly read in order: the next record is where the last
    // read stopped, and a seek would only cost a system call.
    if (c.file.is_open() && (static_cast<long>(offset) == c.read_position || c.file.seek(static_cast<long>(offset))))
        got = c.file.read(current_area.bytes.data(), area_record_size);
    if (got == area_record_size) {
        c.read_position = static_cast<long>(offset) + static_cast<long>(area_record_size);
        return true;
    }
    // After a short or failed read the file position is uncertain. No record offset equals -1, so
    // the next call has to seek.
    c.read_position = -1;
    current_area.bytes.fill(0);
    return false;
}

// The extra levels are tried first and override the exact-level rule. With a required level of 50,
// a caller at 60 gets in normally, but under the exact rule only if a slot holds 60. A zeroed
// record requires level 0 and so passes every caller, which is why read_area's result must be
// checked first.
bool area_visible(const AreaRecord& area, std::uint16_t caller_level) {
    // A slot holding 0 is empty; as a level it would open every area to a
    // caller the sysop locked out.
    for (int i = 0; i < 5; ++i) {
        const std::uint16_t extra = area.extra_access_level(i);
        if (extra != 0 && extra == caller_level) return true;
    }
    if (!area.exact_level_only()) return caller_level >= area.access_level();
    return caller_level == area.access_level();
}

std::string listing_path(const AreaRecord& area, std::uint32_t index) {
    if (area.listing_in_display_dir()) {
        std::string path(settings.display_dir, ::strnlen(settings.display_dir, 68));
        path += "SFFIlES.";
        // The index counts from 0 but the file names from 1, so index 0 gives "SFFIlES.1".
        path += std::to_string(static_cast<unsigned long>(index) + 1);
        return path;
    }
    // Nothing is put between the two parts, so the stored directory must bring its own trailing
    // backslash.
    return area.directory() + "SFFILES.BBS";
}

}  // namespace tavlen
