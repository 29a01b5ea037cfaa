// EXITINFO.BBS, the binary caller record some BBSs leave beside
// DORINFO1.DEF. Its length tells the layout:
//
//   2363 bytes or more   kind 11  the full record (full_layout below)
//   1493 to 2362         kind 2   the base and its tail, then a 1017-byte extension
//   477 to 1492          kind 8   the base with the menu tail, at most 644 bytes
//   452 to 476           kind 1   the base and its tail
//
// Each layout is declared once, as a table of offset, size, type and the
// control-record field; reading and writing both walk the same table. The
// record's bytes stay in dropfile_state.exitinfo_buffer (and exitinfo_extension) from
// the read to the write-back, so every byte the tables do not name (and
// every byte past a counted string's text) goes back as it came.
//
// Menu stack of kind 8: the record has 20 slots and the control record 50
// entries. A depth above 20 takes the 20 slots; the entries beyond them stay
// empty, and the current menu is kept in entry min(depth, 49). The depth
// byte itself is kept as read, so the write-back puts everything where it
// was.
//
// The write-back replaces the file (a new file beside it, synced, renamed
// over it) and gives it the record's bytes followed by whatever the old
// file held past them, so a file longer than its record keeps its tail. A
// kind 1 or 8 file shorter than its write-back (476 or 644 bytes) grows;
// the bytes past its old end are zeros.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "kit/dropfile/dropfile.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/platform/seam.h"

namespace dk::dropfile {

namespace {

using C = ControlRecord;

enum class Type : std::uint8_t {
    number,   // little-endian, zero-extended into a wider field, low bytes written
    bytes,    // copied as they stand
    counted,  // a length byte and the text; size is the maximum plus one
};

struct Target {
    void* data;
    std::size_t size;
};

// Where a field lives in dk::control; `index` picks the entry of a row
// (menu_stack, emsi_texts, caller_address).
template <auto Member>
Target locate(int index) {
    auto& m = control.*Member;
    using T = std::remove_reference_t<decltype(m)>;
    if constexpr (std::rank_v<T> == 2) {
        return {&m[index], sizeof m[index]};
    } else {
        (void)index;
        return {&m, sizeof m};
    }
}

struct Field {
    std::uint16_t offset;
    std::uint16_t size;       // bytes of one entry in the record
    Type type;
    Target (*where)(int);
    std::uint8_t count = 1;   // entries in a row, each `size` bytes on
    bool written = true;      // false: read, but never written back
};

template <auto M>
constexpr Field num(std::uint16_t offset, std::uint16_t size, bool written = true) {
    return {offset, size, Type::number, &locate<M>, 1, written};
}
template <auto M>
constexpr Field raw(std::uint16_t offset, std::uint16_t size, bool written = true) {
    return {offset, size, Type::bytes, &locate<M>, 1, written};
}
template <auto M>
constexpr Field text(std::uint16_t offset, std::uint16_t max, std::uint8_t count = 1) {
    return {offset, static_cast<std::uint16_t>(max + 1), Type::counted, &locate<M>, count, true};
}

// --- the layouts -------------------------------------------------------------

constexpr std::size_t base_size = 476;
constexpr std::size_t menu_record_size = 644;   // kind 8, and the buffer of kinds 1, 2, 8
constexpr std::size_t extension_size = 1017;
constexpr std::size_t full_size = 2363;
constexpr std::size_t smallest_size = 452;

constexpr std::uint16_t time_limit_offset = 0x1B3;   // signed 16, the caller's limit (base)
constexpr std::uint16_t status_line_offset = 0x8D7;  // status line counted from 1 (full)

// The base record: kinds 1, 2 and 8.
constexpr Field base_layout[] = {
    num<&C::baud>(0x000, 2, false),               // speed; DORINFO1.DEF overrides it
    num<&C::bbs_total_calls>(0x002, 4),
    text<&C::bbs_last_caller>(0x006, 35),
    text<&C::bbs_timelog_date>(0x0AA, 8),
    raw<&C::bbs_timelog_counts>(0x0B3, 62),
    text<&C::caller_name>(0x0F1, 35),
    text<&C::caller_location>(0x115, 25),
    text<&C::caller_password>(0x12F, 15),
    text<&C::caller_data_phone>(0x13F, 12),
    text<&C::caller_voice_phone>(0x14C, 12),
    text<&C::caller_last_call_time>(0x159, 5),
    text<&C::caller_last_call_date>(0x15F, 8),
    num<&C::caller_flags>(0x168, 1),
    raw<&C::caller_flag_sets>(0x169, 4, false),
    num<&C::caller_credit>(0x16D, 2),
    num<&C::caller_pending_credit>(0x16F, 2),
    num<&C::caller_messages_posted>(0x171, 2),
    num<&C::caller_last_read>(0x173, 2),
    num<&C::security_level>(0x175, 2),
    num<&C::caller_times_called>(0x177, 2),
    num<&C::caller_uploads>(0x179, 2),
    num<&C::caller_downloads>(0x17B, 2),
    num<&C::caller_upload_kb>(0x17D, 2),
    num<&C::caller_download_kb>(0x17F, 2),
    num<&C::caller_today_kb>(0x181, 2),
    num<&C::caller_minutes_used>(0x183, 2),
    num<&C::screen_length>(0x185, 2),
    num<&C::caller_record_byte>(0x187, 1),
    num<&C::caller_flags_2>(0x188, 1),
    num<&C::caller_group>(0x189, 1),
    num<&C::caller_xi_record>(0x18A, 2),
    num<&C::bbs_event_status>(0x18F, 1),
    text<&C::bbs_event_time>(0x190, 5),
    num<&C::bbs_event_errorlevel>(0x196, 1),
    num<&C::bbs_event_days>(0x197, 1),
    num<&C::bbs_event_forced>(0x198, 1),
    text<&C::bbs_event_last_run>(0x199, 8),
    num<&C::netmail_entered>(0x1A2, 1),
    num<&C::echomail_entered>(0x1A3, 1),
    text<&C::login_time>(0x1A4, 5),
    text<&C::login_date>(0x1AA, 8),
    num<&C::login_seconds>(0x1B5, 4),
    num<&C::login_credit>(0x1B9, 4),
    num<&C::caller_record_number>(0x1BD, 2),
    num<&C::read_through>(0x1BF, 2),
    num<&C::page_count>(0x1C1, 2),
    num<&C::download_limit>(0x1C3, 2),
};

// The tail of the 476-byte record (kinds 1 and 2).
constexpr Field tail_layout[] = {
    text<&C::record_time_text>(0x1C5, 5),
    text<&C::record_code_text>(0x1CB, 15),
    num<&C::wants_chat>(0x1DB, 1),
};

// The menu tail of the 644-byte record (kind 8).
constexpr Field menu_tail_layout[] = {
    num<&C::wants_chat>(0x1C5, 1),
    num<&C::menu_depth>(0x1C6, 1),
};
struct MenuSlots {
    std::uint16_t first;    // entries 0 to depth - 1
    int slots;
    std::uint16_t current;  // entry number `depth`
};
constexpr MenuSlots menu_slots = {0x1C7, 20, 0x27B};
constexpr std::uint16_t menu_slot_size = 9;

// The extension of kind 2, offsets within its 1017 bytes.
constexpr Field extension_layout[] = {
    num<&C::menu_word>(0x000, 2),
    text<&C::menu_stack>(0x002, 8, 50),
    num<&C::menu_depth>(0x1C4, 1),
    text<&C::caller_alias>(0x1C5, 35),
    text<&C::caller_comment>(0x1E9, 80),
    text<&C::caller_first_call_date>(0x23A, 8),
    raw<&C::caller_combined_info>(0x243, 25),
    text<&C::caller_birth_date>(0x25C, 8),
    text<&C::caller_subscription_date>(0x265, 8),
    num<&C::caller_screen_width>(0x26E, 1),
    num<&C::caller_msg_area>(0x26F, 1),
    num<&C::caller_file_area>(0x270, 1),
    num<&C::caller_language>(0x271, 1),
    num<&C::caller_date_format>(0x272, 1),
    text<&C::caller_forward_to>(0x273, 35),
    num<&C::error_free_connection>(0x2C2, 1),
    num<&C::sysop_next>(0x2C3, 1),
    num<&C::emsi_flag>(0x2C4, 1),
    text<&C::emsi_texts>(0x2C5, 40, 5),
    raw<&C::hold_bytes>(0x392, 3),
};

// The full record (kind 11).
constexpr Field full_layout[] = {
    num<&C::baud>(0x000, 2),                      // speed; DORINFO1.DEF overrides it
    num<&C::bbs_total_calls>(0x002, 4),
    text<&C::bbs_last_caller>(0x006, 35),
    text<&C::bbs_timelog_date>(0x0AA, 8),
    raw<&C::bbs_timelog_counts>(0x0B3, 62),
    text<&C::caller_name>(0x0F1, 35),
    text<&C::caller_location>(0x115, 25),
    text<&C::caller_organisation>(0x12F, 50),
    text<&C::caller_address>(0x162, 50, 3),
    text<&C::caller_alias>(0x1FB, 35),
    text<&C::caller_comment>(0x21F, 80),
    num<&C::caller_password_crc>(0x270, 4),
    text<&C::caller_data_phone>(0x274, 15),
    text<&C::caller_voice_phone>(0x284, 15),
    text<&C::caller_last_call_time>(0x294, 5),
    text<&C::caller_last_call_date>(0x29A, 8),
    num<&C::caller_flags>(0x2A3, 1),
    num<&C::caller_flags_2>(0x2A4, 1),
    raw<&C::caller_flag_sets>(0x2A5, 4),
    num<&C::caller_credit>(0x2A9, 4),
    num<&C::caller_pending_credit>(0x2AD, 4),
    num<&C::caller_messages_posted>(0x2B1, 2),
    num<&C::security_level>(0x2B3, 2),
    num<&C::caller_last_read>(0x2B5, 4),
    num<&C::caller_times_called>(0x2B9, 4),
    num<&C::caller_uploads>(0x2BD, 4),
    num<&C::caller_downloads>(0x2C1, 4),
    num<&C::caller_upload_kb>(0x2C5, 4),
    num<&C::caller_download_kb>(0x2C9, 4),
    num<&C::caller_today_kb>(0x2CD, 4),
    num<&C::caller_minutes_used>(0x2D1, 2),
    num<&C::screen_length>(0x2D3, 2),
    num<&C::caller_record_byte>(0x2D5, 1),
    num<&C::caller_group>(0x2D6, 2),
    raw<&C::caller_combined_info>(0x2D8, 200),
    text<&C::caller_first_call_date>(0x468, 8),
    text<&C::caller_birth_date>(0x471, 8),
    text<&C::caller_subscription_date>(0x47A, 8),
    num<&C::caller_screen_width>(0x483, 1),
    num<&C::caller_language>(0x484, 1),
    num<&C::caller_date_format>(0x485, 1),
    text<&C::caller_forward_to>(0x486, 35),
    num<&C::caller_msg_area>(0x4AA, 2),
    num<&C::caller_file_area>(0x4AC, 2),
    num<&C::caller_default_protocol>(0x4AE, 1),
    num<&C::caller_file_group>(0x4AF, 2),
    num<&C::caller_dob_check>(0x4B1, 1),
    num<&C::caller_sex>(0x4B2, 1),
    num<&C::caller_xi_record>(0x4B3, 4),
    num<&C::caller_msg_group>(0x4B7, 2),
    num<&C::bbs_event_status>(0x4E9, 1),
    text<&C::bbs_event_time>(0x4EA, 5),
    num<&C::bbs_event_errorlevel>(0x4F0, 1),
    num<&C::bbs_event_days>(0x4F1, 1),
    num<&C::bbs_event_forced>(0x4F2, 1),
    text<&C::bbs_event_last_run>(0x4F3, 8),
    num<&C::netmail_entered>(0x4FC, 1),
    num<&C::echomail_entered>(0x4FD, 1),
    text<&C::login_time>(0x4FE, 5),
    text<&C::login_date>(0x504, 8),
    num<&C::minutes_left>(0x50D, 2),
    num<&C::login_seconds>(0x50F, 4),
    num<&C::caller_record_number>(0x513, 2),
    num<&C::read_through>(0x515, 2),
    num<&C::page_count>(0x517, 2),
    num<&C::download_limit>(0x519, 2),
    text<&C::record_time_text>(0x51B, 5),
    num<&C::caller_logon_crc>(0x521, 4),
    num<&C::wants_chat>(0x525, 1),
    num<&C::menu_word>(0x526, 2),
    text<&C::menu_stack>(0x528, 8, 50),
    num<&C::menu_depth>(0x6EA, 1),
    num<&C::error_free_connection>(0x7B3, 1),
    num<&C::sysop_next>(0x7B4, 1),
    num<&C::emsi_flag>(0x7B5, 1),
    text<&C::emsi_texts>(0x7B6, 40, 5),
    raw<&C::hold_bytes>(0x883, 3),
    text<&C::page_reason>(0x886, 77),
    text<&C::last_cost_menu>(0x8D8, 8),
    num<&C::menu_cost>(0x8E1, 2),
    num<&C::rip_mode>(0x8E4, 1),
};

// --- moving fields between a record and dk::control ------------------------

using Record = std::vector<std::uint8_t>;

std::uint32_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

void store_le(std::uint8_t* p, std::size_t n, std::uint32_t v) {
    for (std::size_t i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

void set_number(Target t, std::uint32_t v) {
    if (t.size == 1) {
        auto b = static_cast<std::uint8_t>(v);
        std::memcpy(t.data, &b, 1);
    } else if (t.size == 2) {
        auto w = static_cast<std::uint16_t>(v);
        std::memcpy(t.data, &w, 2);
    } else {
        std::memcpy(t.data, &v, 4);
    }
}

std::uint32_t get_number(Target t) {
    if (t.size == 1) {
        std::uint8_t b;
        std::memcpy(&b, t.data, 1);
        return b;
    }
    if (t.size == 2) {
        std::uint16_t w;
        std::memcpy(&w, t.data, 2);
        return w;
    }
    std::uint32_t v;
    std::memcpy(&v, t.data, 4);
    return v;
}

void load_counted(const std::uint8_t* p, std::size_t max, Target t) {
    char* out = static_cast<char*>(t.data);
    std::size_t length = p[0];
    if (length > max) length = 0;  // a damaged length byte gives an empty text
    length = std::min(length, t.size - 1);
    std::memcpy(out, p + 1, length);
    out[length] = '\0';
}

void store_counted(std::uint8_t* p, std::size_t max, Target t) {
    const char* in = static_cast<const char*>(t.data);
    std::size_t length = ::strnlen(in, std::min(max, t.size - 1));
    p[0] = static_cast<std::uint8_t>(length);
    std::memcpy(p + 1, in, length);
}

void load_entry(const Field& f, int index, const Record& rec, std::size_t at) {
    if (at + f.size > rec.size()) return;
    Target t = f.where(index);
    const std::uint8_t* p = rec.data() + at;
    switch (f.type) {
    case Type::number: set_number(t, load_le(p, f.size)); break;
    case Type::bytes: std::memcpy(t.data, p, std::min<std::size_t>(f.size, t.size)); break;
    case Type::counted: load_counted(p, f.size - 1u, t); break;
    }
}

void store_entry(const Field& f, int index, Record& rec, std::size_t at) {
    if (!f.written || at + f.size > rec.size()) return;
    Target t = f.where(index);
    std::uint8_t* p = rec.data() + at;
    switch (f.type) {
    case Type::number: store_le(p, f.size, get_number(t)); break;
    case Type::bytes: std::memcpy(p, t.data, std::min<std::size_t>(f.size, t.size)); break;
    case Type::counted: store_counted(p, f.size - 1u, t); break;
    }
}

template <std::size_t N>
void load(const Field (&layout)[N], const Record& rec) {
    for (const Field& f : layout)
        for (int i = 0; i < f.count; ++i) load_entry(f, i, rec, f.offset + static_cast<std::size_t>(i) * f.size);
}

template <std::size_t N>
void store(const Field (&layout)[N], Record& rec) {
    for (const Field& f : layout)
        for (int i = 0; i < f.count; ++i) store_entry(f, i, rec, f.offset + static_cast<std::size_t>(i) * f.size);
}

// Kind 8's menu entries, bounded by the record's 20 slots and the 50 entries.
constexpr Field menu_entry = text<&C::menu_stack>(0, 8);

int current_menu_entry() { return std::min<int>(control.menu_depth, 49); }

void load_menu_slots(const Record& rec) {
    int in_slots = std::min<int>(control.menu_depth, menu_slots.slots);
    for (int i = 0; i < in_slots; ++i) load_entry(menu_entry, i, rec, menu_slots.first + i * menu_slot_size);
    load_entry(menu_entry, current_menu_entry(), rec, menu_slots.current);
}

void store_menu_slots(Record& rec) {
    int in_slots = std::min<int>(control.menu_depth, menu_slots.slots);
    for (int i = 0; i < in_slots; ++i) store_entry(menu_entry, i, rec, menu_slots.first + i * menu_slot_size);
    store_entry(menu_entry, current_menu_entry(), rec, menu_slots.current);
}

std::string exitinfo_path(const std::string& dir) { return dir + "EXITINFO.BBS"; }

// The base of kinds 1, 2 and 8: the base record, and the time limit moved
// by what the door added or took beyond the clock.
void store_base(Record& rec) {
    store(base_layout, rec);
    std::int64_t minutes_in_door = (steady_seconds() - start_time()) / 60;
    std::int64_t change = minutes_at_start() - control.minutes_left - minutes_in_door;
    auto limit = static_cast<std::int16_t>(load_le(&rec[time_limit_offset], 2));
    store_le(&rec[time_limit_offset], 2, static_cast<std::uint16_t>(limit - change));
}

// Replaces the file with `head` followed by what the old file holds past
// head's length. The old file must be there, as an update of it would
// need it; a failure is told to the sysop and leaves it as it was.
void replace_head(const std::string& path, std::string_view head) {
    DosFile old;
    auto unreadable = [&] {
        sysop_message("\aDrop file " + path + " not written back: reading it failed (" +
                      std::strerror(old.error_number()) + ")\a\n");
    };
    if (!old.open(path, "rb")) return unreadable();
    FileReplacement replacement(path, false);
    DosFile& out = replacement.file();
    out.write_as_is(head);
    if (!old.seek(static_cast<long>(head.size()))) return unreadable();
    char piece[4096];
    std::size_t n = 0;
    while ((n = old.read(piece, sizeof piece)) > 0) out.write_as_is(std::string_view(piece, n));
    if (old.error_number() != 0) return unreadable();
    commit_write_back(replacement);
}

std::string_view as_text(const Record& rec, std::size_t n) {
    return {reinterpret_cast<const char*>(rec.data()), n};
}

}  // namespace

void read_exitinfo(const std::string& dir) {
    control.extended_info = 0;
    control.drop_file_kind = kind_none;
    dropfile_state.exitinfo_buffer.clear();
    dropfile_state.exitinfo_extension.clear();
    DosFile in;
    if (!in.open(exitinfo_path(dir), "rb")) return;

    long length = in.size();
    in.rewind();
    std::uint8_t kind = kind_none;
    std::size_t to_read = 0;
    if (length >= static_cast<long>(full_size)) {
        kind = kind_exitinfo_2363;
        to_read = full_size;
    } else if (length >= static_cast<long>(base_size + extension_size)) {
        kind = kind_exitinfo_1493;
        to_read = base_size;
    } else if (length > static_cast<long>(base_size)) {
        kind = kind_exitinfo_644;
        to_read = std::min<std::size_t>(static_cast<std::size_t>(length), menu_record_size);
    } else if (length >= static_cast<long>(smallest_size)) {
        kind = kind_exitinfo_476;
        to_read = static_cast<std::size_t>(length);
    }

    bool ok = kind != kind_none;
    if (ok) {
        dropfile_state.exitinfo_buffer.assign(kind == kind_exitinfo_2363 ? full_size : menu_record_size, 0);
        ok = in.read(dropfile_state.exitinfo_buffer.data(), to_read) == to_read;
    }
    if (ok && kind == kind_exitinfo_1493) {
        dropfile_state.exitinfo_extension.assign(extension_size, 0);
        ok = in.read(dropfile_state.exitinfo_extension.data(), extension_size) == extension_size;
    }

    if (ok) {
        const Record& rec = dropfile_state.exitinfo_buffer;
        switch (kind) {
        case kind_exitinfo_2363:
            load(full_layout, rec);
            dropfile_state.initial_status_line = static_cast<std::uint8_t>(rec[status_line_offset] - 1);
            break;
        case kind_exitinfo_1493:
            load(base_layout, rec);
            load(tail_layout, rec);
            load(extension_layout, dropfile_state.exitinfo_extension);
            break;
        case kind_exitinfo_644:
            load(base_layout, rec);
            load(menu_tail_layout, rec);
            load_menu_slots(rec);
            break;
        default:
            load(base_layout, rec);
            load(tail_layout, rec);
            break;
        }
        control.drop_file_kind = kind;
        control.extended_info = 1;
        control.ansi_mode = (control.caller_flags & 0x08) != 0;
        control.avatar_mode = (control.caller_flags_2 & 0x02) != 0;
    } else {
        dropfile_state.exitinfo_buffer.clear();
        dropfile_state.exitinfo_extension.clear();
    }
    control.page_pausing = (control.caller_flags & 0x04) != 0;
}

std::uint8_t initial_status_line() { return dropfile_state.initial_status_line; }

void write_exitinfo(const std::string& dir) {
    const std::uint8_t kind = control.drop_file_kind;
    bool have_base = dropfile_state.exitinfo_buffer.size() ==
                     (kind == kind_exitinfo_2363 ? full_size : menu_record_size);
    bool have_extension = dropfile_state.exitinfo_extension.size() == extension_size;
    Record& rec = dropfile_state.exitinfo_buffer;
    std::string head;
    if (have_base) {
        switch (kind) {
        case kind_exitinfo_2363:
            store(full_layout, rec);
            if (personality_selected())
                rec[status_line_offset] = static_cast<std::uint8_t>(current_status_line() + 1);
            head = as_text(rec, full_size);
            break;
        case kind_exitinfo_476:
            store(tail_layout, rec);
            store_base(rec);
            head = as_text(rec, base_size);
            break;
        case kind_exitinfo_1493:
            if (!have_extension) break;
            store(extension_layout, dropfile_state.exitinfo_extension);
            store(tail_layout, rec);
            store_base(rec);
            head = as_text(rec, base_size);
            head.append(as_text(dropfile_state.exitinfo_extension, extension_size));
            break;
        case kind_exitinfo_644:
            store(menu_tail_layout, rec);
            store_menu_slots(rec);
            store_base(rec);
            head = as_text(rec, menu_record_size);
            break;
        default:
            break;
        }
    }
    if (!head.empty()) replace_head(exitinfo_path(dir), head);
    dropfile_state.exitinfo_buffer.clear();
    dropfile_state.exitinfo_extension.clear();
}

}  // namespace dk::dropfile
