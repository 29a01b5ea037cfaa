// The kit's configuration reader (dk::read_config).
//
// The file is plain DOS text read 256 characters at a time: the rest of a
// longer line is read as the next line. Everything from the first ";", CR
// or LF on is dropped (a NUL byte ends a line as well: the line is a C
// text). The first word is the keyword, upper-cased and cut at 32
// characters; the rest, trimmed, is the value. The slot of the keyword in
// control.config_keywords, not its text, gives the meaning.
//
// Text values go into fixed fields cut to the field's width (BBSDir 59,
// DoorDir and LogFileName 79 characters, the others as their fields): a
// longer value is cut, never written past the field, and never refused,
// so a file that worked with a shorter value keeps working.
//
// The file may also describe a custom drop file, read line by line by the
// CustomFileLine lines while the configuration is read. Settings that
// must win over the drop file (paging hours, inactivity time, sysop and
// BBS names, page duration) are held in the kit state until the rest of
// dk::start has read it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "kit/config.h"

#include "kit/control.h"
#include "kit/files/dos_file.h"
#include "kit/files/dos_path.h"
#include "kit/kit.h"
#include "kit/kit_state.h"
#include "kit/phase.h"
#include "kit/platform/seam.h"
#include "kit/textutil/letter_case.h"

namespace dk {

// Letter case does not matter. Any other word gives nullopt, which lets the caller keep the
// setting it has.
std::optional<CallerCharset> charset_named(std::string_view word) {
    if (same_but_case(word, "cp437")) return CallerCharset::cp437;
    if (same_but_case(word, "utf-8") || same_but_case(word, "utf8")) return CallerCharset::utf8;
    return std::nullopt;
}

namespace {

// Bound to LineType by position, in the same way as the keywords are to Keyword.
constexpr const char* default_line_types[custom_line_type_count] = {
    "Ignore", "ComPort", "FossilPort", "ModemBPS", "LocalMode", "UserName",
    "UserFirstName", "UserLastName", "Alias", "HoursLeft", "MinutesLeft", "SecondsLeft",
    "ANSI", "AVATAR", "PagePausing", "ScreenLength", "ScreenClearing", "Security", "City",
    "Node", "SysopName", "SysopFirstName", "SysopLastName", "SystemName", "RIP",
};

// Copied into empty slots like the other two tables, but run() does not upper-case these slots, so
// a replacement name keeps the case it was given in.
constexpr const char* default_colour_names[colour_name_count] = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA",
    "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};

// Indexes into control.custom_line_types, used by apply_custom_line.
enum LineType : int {
    lt_ignore, lt_com_port, lt_fossil_port, lt_modem_bps, lt_local_mode, lt_user_name,
    lt_user_first_name, lt_user_last_name, lt_alias, lt_hours_left, lt_minutes_left,
    lt_seconds_left, lt_ansi, lt_avatar, lt_page_pausing, lt_screen_length,
    lt_screen_clearing, lt_security, lt_city, lt_node, lt_sysop_name,
    lt_sysop_first_name, lt_sysop_last_name, lt_system_name, lt_rip,
};
static_assert(lt_rip == custom_line_type_count - 1);

constexpr std::size_t config_read_size = 257;  // 256 characters and the terminator
constexpr std::size_t custom_read_size = 255;  // 254 characters and the terminator
constexpr std::size_t keyword_width = 32;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Needed because the words from the file are upper-cased before an exact comparison, so a slot
// with small letters would never match. The loop is bounded by the array as well as by the NUL.
template <std::size_t N>
void upper_slot(char (&slot)[N]) {
    for (std::size_t i = 0; i < N && slot[i] != '\0'; ++i) slot[i] = upper_case(slot[i]);
}

// Decimal digits from the first digit on; what stands before it (a minus
// sign too) is skipped. Wraps like the 32-bit value it is stored in.
std::uint32_t read_number(std::string_view v) {
    // "COM2:" gives 2, and a text without a digit gives 0.
    std::size_t i = 0;
    while (i < v.size() && !is_digit(v[i])) ++i;
    std::uint32_t n = 0;
    for (; i < v.size() && is_digit(v[i]); ++i) n = n * 10u + static_cast<std::uint32_t>(v[i] - '0');
    return n;
}

// Hexadecimal digits from the first decimal digit on.
std::uint16_t read_hex(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && !is_digit(v[i])) ++i;
    // "3F8" builds up as 3, 63, 1016. The first character that is no hexadecimal digit ends the
    // number, and only the low 16 bits are returned, so "103F8" gives 1016 too.
    std::uint32_t n = 0;
    for (; i < v.size(); ++i) {
        char c = upper_case(v[i]);
        int d;
        if (is_digit(c)) d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        n = (n << 4) | static_cast<std::uint32_t>(d);
    }
    return static_cast<std::uint16_t>(n);
}

// Only the first character that is not a blank decides: "Yes", "true" and "1" are yes; "No", "0"
// and an empty text are no.
bool read_yes(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && is_blank(v[i])) ++i;
    if (i >= v.size()) return false;
    // strchr also finds the terminator of its own list, so a NUL in the text has to be ruled out
    // separately. read_times does the same with its separators.
    return std::strchr("YyTtGg1", v[i]) != nullptr && v[i] != '\0';
}

// Up to three numbers, each followed by at most one separator; `end` is
// where reading stopped, for a second time in the same value.
struct Times {
    // count tells how many numbers were really there; the others stay 0, so callers may add them
    // in without asking.
    int count = 0;
    std::uint16_t n[3] = {0, 0, 0};
    std::size_t end = 0;
    // Minutes since midnight, with the third number left out: "22:30" gives 1350 and "9" gives
    // 540.
    std::uint16_t time_of_day() const { return static_cast<std::uint16_t>(n[0] * 60 + n[1]); }
};

// With "8:00 17:30" the first call reads 8, skips the colon, reads 0 and stops at the blank with
// end 4. A second call from 4 skips the blank and reads 17 and 30. The blank is what ends the
// first time, as blanks are skipped only before the first number.
Times read_times(std::string_view v, std::size_t pos = 0) {
    Times t;
    while (pos < v.size() && is_blank(v[pos])) ++pos;
    for (int k = 0; k < 3; ++k) {
        if (pos >= v.size() || !is_digit(v[pos])) break;
        std::uint32_t n = 0;
        for (; pos < v.size() && is_digit(v[pos]); ++pos)
            n = n * 10u + static_cast<std::uint32_t>(v[pos] - '0');
        t.n[k] = static_cast<std::uint16_t>(n);
        ++t.count;
        if (pos < v.size() && std::strchr(":.,;", v[pos]) != nullptr && v[pos] != '\0') ++pos;
    }
    t.end = pos;
    return t;
}

// These texts are treated as C texts, so what follows a NUL does not belong to them.
std::string_view until_nul(std::string_view s) {
    std::size_t z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

// `keep` characters of the text in name case into a field.
template <std::size_t N>
void set_name(char (&field)[N], std::string_view text, std::size_t keep) {
    // proper_case works on a terminated text in place, so the view is copied first. Three limits
    // apply in turn: keep, this buffer, and the field's width in set_text.
    char buf[custom_read_size + 1];
    std::size_t n = text.size();
    if (n > keep) n = keep;
    if (n > sizeof buf - 1) n = sizeof buf - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    proper_case(buf);
    set_text(field, buf);
}

// A blank and the text in name case appended; the field's width is the cut.
template <std::size_t N>
void append_name(char (&field)[N], std::string_view text) {
    // Works on what set_name left: a first-name line "JANE" and then a last-name line "DOE" make
    // "Jane Doe". The first name has to come first, because set_name replaces the whole field.
    char buf[custom_read_size + 1];
    std::size_t n = text.size() < sizeof buf - 1 ? text.size() : sizeof buf - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    proper_case(buf);
    append_text(field, " ");
    append_text(field, buf);
}

// A line's keyword, upper-cased and cut, and its trimmed value; false for
// a blank line.
bool split_line(std::string_view line, std::string& keyword, std::string_view& value) {
    // "  BBSDir  C:\BBS " gives the keyword "BBSDIR" and the value "C:\BBS". The value is a view
    // into the line and is good only as long as the line's buffer; a keyword standing alone gives
    // an empty value.
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) return false;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // Only the stored keyword is cut. i has already passed the whole word, so the excess does not
    // turn up at the front of the value.
    keyword.assign(line.substr(start, std::min(i - start, keyword_width)));
    for (char& c : keyword) c = upper_case(c);
    while (i < line.size() && is_blank(line[i])) ++i;
    value = line.substr(i);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    return true;
}

// The configuration file's lines without their comments, to fn (opened
// first, once it is open); 0, or why the file cannot be opened (as named,
// nor by its bare name here): ENOENT, EINVAL for a pipe, a device or
// anything else that is not a regular file (never waited on), EISDIR,
// EFBIG for a file larger than any configuration, ...
constexpr long longest_config_file = 1L << 20;

template <class Opened, class Fn>
int each_config_line(std::string path, Opened opened_fn, Fn fn) {
    DosFile file;
    bool opened = file.open_regular(path, "r");
    int error = opened ? 0 : file.error_number();
    if (!opened) {
        // Retry the bare file name in the current directory. A "/" counts
        // as the directory part too: it is this system's separator.
        std::size_t cut = path.find_last_of("\\:/");
        if (cut != std::string::npos && cut + 1 < path.size()) {
            opened = file.open_regular(path.substr(cut + 1), "r");
            const int bare = file.error_number();
            if (!opened && bare != ENOENT && bare != ENOTDIR) error = bare;
        }
    }
    if (!opened) return error != 0 ? error : EIO;
    // A configuration is a few dozen lines: one of megabytes is not one.
    if (file.size() > longest_config_file) return EFBIG;
    opened_fn();
    char buf[config_read_size];
    std::size_t length = 0;
    while (file.gets(buf, sizeof buf, &length)) {
        std::string_view line(buf, length);
        std::size_t cut = line.find_first_of(std::string_view(";\r\n\0", 4));
        if (cut != std::string_view::npos) line = line.substr(0, cut);
        fn(line);
    }
    file.close();
    return 0;
}

class ConfigReader {
public:
    void run();

    // The keywords the table hands to the reader.
    template <int Day>
    void set_paging_hours(std::string_view value);
    void set_door_dir(std::string_view value);
    void set_inactivity(std::string_view value);
    void open_custom_file(std::string_view name);
    void read_custom_line(std::string_view type);

private:
    void handle_line(std::string_view line);
    void apply_keyword(int slot, std::string_view value);
    bool apply_platform_keyword(std::string_view keyword, std::string_view value);
    void apply_custom_line(int type, std::string_view line);
    void apply_overrides();
    void change_to_door_dir();

    // Counts from Sunday as 0, like the paging keywords from kw_sunday_paging_hours on.
    int weekday_ = 0;
    // Stays open from one configuration line to the next, so each CustomFileLine takes the line
    // after the one before.
    DosFile custom_;
};

// --- the keywords ------------------------------------------------------------

// How a keyword's value is read.
enum class Setting : std::uint8_t {
    number,   // decimal (read_number), its low bytes stored: it wraps like the field
    hex,      // hexadecimal (read_hex)
    colour,   // a colour description (parse_colour)
    text,     // cut to the field's width
    flag,     // the keyword alone sets 1; its value is not read
    own,      // read by the reader's own function
};

struct Place {
    void* data;
    std::size_t size;
};

template <class S> S& record_of();
template <> ControlRecord& record_of<ControlRecord>() { return control; }
template <> ConfigState& record_of<ConfigState>() { return config_state; }

template <class M> struct member_of;
template <class S, class T> struct member_of<T S::*> {
    using record = S;
    using type = T;
};

template <auto Member>
Place place_of() {
    auto& field = record_of<typename member_of<decltype(Member)>::record>().*Member;
    return {&field, sizeof field};
}

struct KeywordRow {
    const char* name;        // the default text of its slot
    Setting type;
    std::uint8_t limit;      // bytes of a number, characters of a text; 0: none
    Place (*where)();        // nullptr for `own`
    void (ConfigReader::*apply)(std::string_view) = nullptr;   // for `own`
    bool ConfigState::*held = nullptr;   // held until the drop file is read: marked as set
};

// A row whose limit is its field's: the compiler holds the two together.
template <auto Member, Setting Type, std::size_t Limit>
constexpr KeywordRow into(const char* name, bool ConfigState::*held = nullptr) {
    using T = typename member_of<decltype(Member)>::type;
    if constexpr (Type == Setting::text) {
        static_assert(std::is_array_v<T> && sizeof(T) == Limit + 1, "a text's limit is its field's width");
    } else {
        static_assert(std::is_integral_v<T> && sizeof(T) == Limit, "a number's limit is its field's bytes");
    }
    return {name, Type, static_cast<std::uint8_t>(Limit), &place_of<Member>, nullptr, held};
}
template <auto Member, std::size_t Limit>
constexpr KeywordRow number(const char* name, bool ConfigState::*held = nullptr) {
    return into<Member, Setting::number, Limit>(name, held);
}
template <auto Member, std::size_t Limit>
constexpr KeywordRow text(const char* name, bool ConfigState::*held = nullptr) {
    return into<Member, Setting::text, Limit>(name, held);
}
template <auto Member>
constexpr KeywordRow colour(const char* name) {
    return into<Member, Setting::colour, 1>(name);
}
template <auto Member>
constexpr KeywordRow flag(const char* name) {
    return into<Member, Setting::flag, 1>(name);
}
constexpr KeywordRow own(const char* name, void (ConfigReader::*apply)(std::string_view),
                         bool ConfigState::*held = nullptr) {
    return {name, Setting::own, 0, nullptr, apply, held};
}

using R = ControlRecord;
using H = ConfigState;

// One row a slot of control.config_keywords, in slot order.
constexpr KeywordRow keyword_table[] = {
    number<&R::configured_node, 2>("Node"),
    text<&R::bbs_dir, 59>("BBSDir"),
    own("DoorDir", &ConfigReader::set_door_dir),
    text<&R::log_file_name, 79>("LogFileName"),
    flag<&R::logging_disabled>("DisableLogging"),
    own("SundayPagingHours", &ConfigReader::set_paging_hours<0>),
    own("MondayPagingHours", &ConfigReader::set_paging_hours<1>),
    own("TuesdayPagingHours", &ConfigReader::set_paging_hours<2>),
    own("WednesdayPagingHours", &ConfigReader::set_paging_hours<3>),
    own("ThursdayPagingHours", &ConfigReader::set_paging_hours<4>),
    own("FridayPagingHours", &ConfigReader::set_paging_hours<5>),
    own("SaturdayPagingHours", &ConfigReader::set_paging_hours<6>),
    number<&R::max_door_minutes, 2>("MaximumDoorTime"),
    text<&H::sysop_name, 39>("SysopName", &H::sysop_name_set),
    text<&H::bbs_name, 39>("SystemName", &H::bbs_name_set),
    flag<&R::swapping_disabled>("SwappingDisable"),
    text<&R::swap_dir, 79>("SwappingDir"),
    flag<&R::swap_no_ems>("SwappingNoEMS"),
    number<&R::locked_bps, 4>("LockedBPS"),
    number<&R::serial_port, 1>("SerialPort"),
    own("CustomFileName", &ConfigReader::open_custom_file),
    own("CustomFileLine", &ConfigReader::read_custom_line),
    own("InactivityTimeout", &ConfigReader::set_inactivity, &H::inactivity_set),
    number<&H::page_duration, 1>("PageDuration", &H::page_duration_set),
    colour<&R::chat_user_colour>("ChatUserColour"),
    colour<&R::chat_sysop_colour>("ChatSysopColour"),
    colour<&R::file_list_title_colour>("FileListTitleColour"),
    colour<&R::file_list_name_colour>("FileListNameColour"),
    colour<&R::file_list_size_colour>("FileListSizeColour"),
    colour<&R::file_list_description_colour>("FileListDescriptionColour"),
    colour<&R::file_list_offline_colour>("FileListOfflineColour"),
    text<&R::personality, 32>("Personality"),
    flag<&R::no_fossil>("NoFossil"),
    into<&R::port_address, Setting::hex, 2>("PortAddress"),
    number<&R::port_irq, 1>("PortIRQ"),
    number<&R::receive_buffer_size, 2>("ReceiveBuffer"),
    number<&R::transmit_buffer_size, 2>("TransmitBuffer"),
    colour<&R::page_prompt_colour>("PagePromptColour"),
    flag<&R::local_mode>("LocalMode"),
    colour<&R::popup_menu_title_colour>("PopupMenuTitleColour"),
    colour<&R::popup_menu_border_colour>("PopupMenuBorderColour"),
    colour<&R::popup_menu_text_colour>("PopupMenuTextColour"),
    colour<&R::popup_menu_key_colour>("PopupMenuKeyColour"),
    colour<&R::popup_menu_highlight_colour>("PopupMenuHighlightColour"),
    colour<&R::popup_menu_high_key_colour>("PopupMenuHighKeyColour"),
    flag<&R::no_fifo>("NoFIFO"),
    number<&R::fifo_trigger_size, 1>("FIFOTriggerSize"),
};
static_assert(std::size(keyword_table) == config_keyword_count);

// A number's low bytes into its field, as a cast to the field's type keeps them.
void store_number(Place place, std::uint32_t n) {
    switch (place.size) {
    case 1: { const auto v = static_cast<std::uint8_t>(n); std::memcpy(place.data, &v, 1); break; }
    case 2: { const auto v = static_cast<std::uint16_t>(n); std::memcpy(place.data, &v, 2); break; }
    default: std::memcpy(place.data, &n, 4); break;
    }
}

// set_text for a field the table names: cut to the field's width.
void store_text(Place place, std::string_view text) {
    const std::size_t n = std::min(text.size(), place.size - 1);
    if (n) std::memcpy(place.data, text.data(), n);
    static_cast<char*>(place.data)[n] = '\0';
}

void ConfigReader::run() {
    auto& platform = platform::current();
    weekday_ = platform.clock->local_time().tm_wday;
    fill_word_tables();

    std::string path = control.config_path && control.config_path[0] ? control.config_path
                                                                      : "door.cfg";
    auto upper_slots = [] {
        for (auto& slot : control.config_keywords) upper_slot(slot);
        for (auto& slot : control.custom_line_types) upper_slot(slot);
    };
    config_state.open_error = each_config_line(path, upper_slots, [this](std::string_view line) { handle_line(line); });
    if (config_state.open_error != 0) control.error_code = error_file_not_found;
    custom_.close();
    config_state.custom_file_open = false;

    enter_phase(Phase::starting);
    start_after_config();

    apply_overrides();
    change_to_door_dir();
}

void ConfigReader::handle_line(std::string_view line) {
    std::string keyword;
    std::string_view value;
    if (!split_line(line, keyword, value)) return;

    // The first slot with the same text wins, so a program that gives two slots one word reaches
    // only the lower one. A kit keyword also hides a platform keyword or a program keyword of the
    // same name.
    for (int slot = 0; slot < config_keyword_count; ++slot) {
        if (keyword == control.config_keywords[slot]) {
            apply_keyword(slot, value);
            return;
        }
    }
    if (apply_platform_keyword(keyword, value)) return;
    if (control.on_config_line) {
        // The view has no terminator of its own, so the hook gets a copy. Both pointers are good
        // only during the call; a hook that wants to keep the text must copy it.
        std::string text(value);
        control.on_config_line(keyword.c_str(), text.c_str());
    }
}

void ConfigReader::apply_keyword(int slot, std::string_view value) {
    const KeywordRow& row = keyword_table[slot];
    switch (row.type) {
    case Setting::number: store_number(row.where(), read_number(value)); break;
    case Setting::hex: store_number(row.where(), read_hex(value)); break;
    case Setting::colour: store_number(row.where(), parse_colour(value, 0)); break;
    case Setting::text: store_text(row.where(), value); break;
    case Setting::flag: store_number(row.where(), 1); break;
    case Setting::own: (this->*row.apply)(value); break;
    }
    if (row.held != nullptr) config_state.*row.held = true;
}

template <int Day>
void ConfigReader::set_paging_hours(std::string_view value) {
    if (Day != weekday_) return;
    Times from = read_times(value);
    Times to = read_times(value, from.end);
    config_state.paging_set = true;
    config_state.paging_start = from.time_of_day();
    config_state.paging_end = to.time_of_day();
}

void ConfigReader::set_door_dir(std::string_view value) {
    std::string_view dir = value;
    if (dir.size() > 1 && dir.back() == '\\' && dir[dir.size() - 2] != ':') dir.remove_suffix(1);
    set_text(control.door_dir, dir);
    config_state.door_dir_set = true;
    config_state.dir_before_door_dir = platform::current().process->current_dir();
}

void ConfigReader::set_inactivity(std::string_view value) {
    // 16-bit signed: 32768 and more read as negative, taken as 0.
    auto seconds = static_cast<std::int16_t>(read_number(value));
    config_state.inactivity = seconds < 0 ? 0 : static_cast<std::uint16_t>(seconds);
}

// This platform's own keywords: they never reach the program's hook.
void set_runtime_dir(std::string_view value) { config_state.runtime_dir = std::string(value); }

void set_sysop_log(std::string_view value) { config_state.sysop_log = std::string(value); }

void set_clear_screen(std::string_view value) {
    // "ClearScreen ANSI" or "ClearScreen FormFeed"; a word it does not know changes nothing.
    if (same_but_case(value, "ansi")) config_state.ansi_clear = true;
    else if (same_but_case(value, "formfeed")) config_state.ansi_clear = false;
}

void set_caller_line(std::string_view value) {
    if (value.empty() || same_but_case(value, "stdio")) config_state.caller_line = "stdio";
    else if (same_but_case(value, "serial")) config_state.caller_line = "serial";
    else config_state.caller_line = std::string(value);
}

void set_telnet(std::string_view value) {
    // "Telnet" alone is "Telnet Yes"; a word it does not know changes nothing.
    if (value.empty() || same_but_case(value, "yes")) config_state.telnet = true;
    else if (same_but_case(value, "no")) config_state.telnet = false;
}

void set_escape_controls(std::string_view value) {
    if (value.empty() || same_but_case(value, "yes")) config_state.escape_controls = true;
    else if (same_but_case(value, "no")) config_state.escape_controls = false;
}

void set_caller_charset(std::string_view value) {
    if (const auto charset = charset_named(value)) config_state.charset = *charset;
}

void map_dos_drive(std::string_view value) {
    // "C /srv/bbs/c" (a colon after the letter is allowed).
    std::size_t i = 0;
    if (value.empty() || !std::isalpha(static_cast<unsigned char>(value[0]))) return;
    char letter = upper_case(value[0]);
    i = 1;
    if (i < value.size() && value[i] == ':') ++i;
    if (i >= value.size() || !is_blank(value[i])) return;
    while (i < value.size() && is_blank(value[i])) ++i;
    std::string directory(value.substr(i));
    if (directory.empty()) return;
    dos_path::map_drive(letter, directory);
    config_state.dos_drives.emplace_back(letter, directory);
}

struct PlatformKeyword {
    const char* name;  // as the documentation writes it; matched in any case
    void (*apply)(std::string_view value);
};

constexpr PlatformKeyword platform_keywords[] = {
    {"RuntimeDir", set_runtime_dir},
    {"SysopLog", set_sysop_log},
    {"ClearScreen", set_clear_screen},
    {"CallerLine", set_caller_line},
    {"Telnet", set_telnet},
    {"EscapeControls", set_escape_controls},
    {"CallerCharset", set_caller_charset},
    {"DosDrive", map_dos_drive},
};

bool ConfigReader::apply_platform_keyword(std::string_view keyword, std::string_view value) {
    for (const PlatformKeyword& k : platform_keywords) {
        if (same_but_case(keyword, k.name)) {
            k.apply(value);
            return true;
        }
    }
    return false;
}

void ConfigReader::open_custom_file(std::string_view name) {
    // The first custom file that opens is the one used, and later names are ignored. One that was
    // not found leaves the flag off, so a further CustomFileName line gets its chance.
    if (config_state.custom_file_open || control.local_mode) return;
    std::string wanted(until_nul(name));
    if (wanted.empty()) return;
    const char* names[1] = {wanted.c_str()};
    std::string path;
    if (find_drop_file(names, 1, path, nullptr) == 255) return;
    if (!custom_.open(path, "r")) return;
    config_state.custom_file_open = true;
    control.drop_file_kind = kind_custom;
    // Applied before any CustomFileLine is read, so that the file's own lines have the last word
    // over the defaults.
    apply_custom_file_defaults();
}

void ConfigReader::read_custom_line(std::string_view type) {
    if (!config_state.custom_file_open) return;
    char buf[custom_read_size];
    std::size_t length = 0;
    // A drop file shorter than its description leaves the remaining fields as they are.
    if (!custom_.gets(buf, sizeof buf, &length)) return;
    // No newline at the end means the line was longer than the buffer, or was the file's last.
    // Each CustomFileLine must use up exactly one line, or every later type would be matched with
    // the wrong one; at the end of the file the loop below just stops.
    if (length > 0 && buf[length - 1] != '\n') {
        // The rest of a longer line is skipped.
        char rest[custom_read_size];
        std::size_t n = 0;
        while (custom_.gets(rest, sizeof rest, &n) && (n == 0 || rest[n - 1] != '\n')) {
        }
    }
    std::string_view line = until_nul(std::string_view(buf, length));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);

    std::string wanted(until_nul(type));
    for (char& c : wanted) c = upper_case(c);
    // The line has been taken from the file by now, so a type that matches no slot skips it, just
    // as Ignore does.
    for (int slot = 0; slot < custom_line_type_count; ++slot) {
        if (wanted == control.custom_line_types[slot]) {
            apply_custom_line(slot, line);
            return;
        }
    }
}

void ConfigReader::apply_custom_line(int type, std::string_view line) {
    // Adds rather than sets, so an HoursLeft line of 1 and a MinutesLeft line of 30 together add
    // 90 minutes.
    auto add_minutes = [](long minutes) {
        control.minutes_left = static_cast<std::int16_t>(control.minutes_left + minutes);
    };
    switch (type) {
    case lt_ignore: break;
    case lt_com_port:
        // port_number counts from 0, so "COM1" is stored as 0. A FossilPort line is stored without
        // the subtraction.
        control.port_number = static_cast<std::int8_t>(static_cast<int>(read_number(line)) - 1);
        break;
    case lt_fossil_port: control.port_number = static_cast<std::int8_t>(read_number(line)); break;
    case lt_modem_bps: control.baud = read_number(line); break;   // 32 bits: 115200 and up
    case lt_local_mode:
        // A yes is stored as speed 0 and a no leaves the speed alone. A ModemBPS line after this
        // one sets the speed again.
        if (read_yes(line)) control.baud = 0;
        break;
    case lt_user_name:
    case lt_user_first_name: set_name(control.caller_name, line, 34); break;
    case lt_user_last_name: append_name(control.caller_name, line); break;
    case lt_alias: set_name(control.caller_alias, line, 35); break;
    case lt_hours_left: add_minutes(static_cast<long>(read_times(line).n[0]) * 60); break;
    case lt_minutes_left: {
        Times t = read_times(line);
        // A single number is minutes; two or more are read as hours and minutes, so "1:15" adds
        // 75.
        if (t.count <= 1) add_minutes(t.n[0]);
        else add_minutes(static_cast<long>(t.n[0]) * 60 + t.n[1]);
        break;
    }
    case lt_seconds_left: {
        Times t = read_times(line);
        // The count decides what the first number means: "3600" is seconds and adds 60, "90:30" is
        // minutes and seconds and adds 90, "1:15:30" starts with hours and adds 75. Leftover
        // seconds are dropped.
        if (t.count <= 1) add_minutes(t.n[0] / 60);
        else if (t.count == 2) add_minutes(static_cast<long>(t.n[0]) + t.n[1] / 60);
        else add_minutes(static_cast<long>(t.n[0]) * 60 + t.n[1] + t.n[2] / 60);
        break;
    }
    case lt_ansi: control.ansi_mode = read_yes(line); break;
    case lt_avatar: control.avatar_mode = read_yes(line); break;
    case lt_page_pausing: control.page_pausing = read_yes(line); break;
    case lt_screen_length:
        control.screen_length = static_cast<std::uint16_t>(read_number(line));
        config_state.screen_length_given = true;
        break;
    case lt_screen_clearing:
        // Only this one bit changes; the other caller flags stay as they were.
        if (read_yes(line)) control.caller_flags |= 0x02;
        else control.caller_flags &= static_cast<std::uint8_t>(~0x02);
        break;
    case lt_security: control.security_level = static_cast<std::uint16_t>(read_number(line)); break;
    case lt_city: set_name(control.caller_location, line, 25); break;
    case lt_node:
        control.configured_node = static_cast<std::int16_t>(static_cast<std::uint16_t>(read_number(line)));
        break;
    case lt_sysop_name:
    case lt_sysop_first_name: set_name(control.sysop_name, line, 38); break;
    case lt_sysop_last_name: append_name(control.sysop_name, line); break;
    case lt_system_name: set_text(control.bbs_name, line); break;
    case lt_rip: control.rip_mode = read_yes(line); break;
    default: break;
    }
}

// What the configuration says wins over what the drop file said.
void ConfigReader::apply_overrides() {
    if (config_state.paging_set) {
        control.paging_start = config_state.paging_start;
        control.paging_end = config_state.paging_end;
    }
    // A configured 0 does not override, so the timeout already in control stays.
    if (config_state.inactivity_set && config_state.inactivity != 0)
        control.inactivity_timeout = config_state.inactivity;
    if (config_state.sysop_name_set) set_text(control.sysop_name, config_state.sysop_name);
    if (config_state.bbs_name_set) set_text(control.bbs_name, config_state.bbs_name);
    if (config_state.page_duration_set) control.page_duration = config_state.page_duration;
}

void ConfigReader::change_to_door_dir() {
    if (!config_state.door_dir_set) return;
    // Resolved only now, after the whole file has been read, so a DOSDrive line may stand below
    // the DoorDir line that needs it.
    std::string target = dos_path::resolve(control.door_dir);
    if (target.empty() || !platform::current().process->change_dir(target)) {
        // Nothing changed, so there is nothing to change back at the end.
        config_state.door_dir_set = false;
        config_state.dir_before_door_dir.clear();
    }
}

}  // namespace

// Outlives the ConfigReader: the values held here are still wanted by the rest of the kit after
// the pass.
ConfigState config_state;

void reset_config_state() {
    config_state = ConfigState{};
    // The drive table lives in dos_path, outside ConfigState, so clearing the struct alone would
    // leave old mappings in force.
    dos_path::clear_drives();
}

// Reads the file for this one keyword by the same line rules, but changes neither control nor
// config_state, so it can be called without a start. The last matching line wins; a missing file
// or keyword gives an empty text.
std::string runtime_dir_setting(const char* config_path) {
    std::string dir;
    const std::string path = config_path && config_path[0] ? config_path : "TAVLEN.CFG";
    each_config_line(path, [] {}, [&dir](std::string_view line) {
        std::string keyword;
        std::string_view value;
        if (split_line(line, keyword, value) && keyword == "RUNTIMEDIR") dir = std::string(value);
    });
    return dir;
}

std::vector<std::string> known_config_keywords() {
    std::vector<std::string> names;
    for (const KeywordRow& k : keyword_table) names.emplace_back(k.name);
    for (const PlatformKeyword& k : platform_keywords) names.emplace_back(k.name);
    return names;
}

std::string config_directory(const std::string& base_dir) {
    std::string path =
        dos_path::resolve(control.config_path && control.config_path[0] ? control.config_path : "door.cfg");
    if (path.empty() || path[0] != '/') path = base_dir + (base_dir.ends_with('/') ? "" : "/") + path;
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

const std::string& config_caller_line() { return config_state.caller_line; }

const std::string& config_runtime_dir() { return config_state.runtime_dir; }

const std::string& config_sysop_log() { return config_state.sysop_log; }

const char* config_bbs_name() { return config_state.bbs_name_set ? config_state.bbs_name : nullptr; }

const char* config_sysop_name() { return config_state.sysop_name_set ? config_state.sysop_name : nullptr; }

bool config_gives_screen_length() { return config_state.screen_length_given; }

bool config_ansi_clear() { return config_state.ansi_clear; }

std::optional<bool> config_telnet() { return config_state.telnet; }

std::optional<bool> config_escape_controls() { return config_state.escape_controls; }

CallerCharset config_charset() { return config_state.charset; }

int config_open_error() { return config_state.open_error; }

std::string door_start_dir() {
    return config_state.door_dir_set ? config_state.dir_before_door_dir : platform::current().process->current_dir();
}

void leave_door_dir() {
    if (!config_state.door_dir_set) return;
    platform::current().process->change_dir(config_state.dir_before_door_dir);
    config_state.door_dir_set = false;
    config_state.dir_before_door_dir.clear();
}

void fill_word_tables() {
    for (int i = 0; i < config_keyword_count; ++i)
        if (control.config_keywords[i][0] == '\0') set_text(control.config_keywords[i], keyword_table[i].name);
    for (int i = 0; i < custom_line_type_count; ++i)
        if (control.custom_line_types[i][0] == '\0')
            set_text(control.custom_line_types[i], default_line_types[i]);
    for (int i = 0; i < colour_name_count; ++i)
        if (control.colour_names[i][0] == '\0') set_text(control.colour_names[i], default_colour_names[i]);
}

void read_config() {
    // The reader is dk::start's (control.config_reader), run while it starts.
    if (!enter_phase(Phase::reading_config)) return;
    ConfigReader reader;
    reader.run();
}

}  // namespace dk
