// EXITINFO.BBS records are built here byte by byte: random bytes
// everywhere (so a write in the wrong place shows), valid counted strings
// where the layout has them, and chosen values at chosen offsets.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit/dropfile/dropfile.h"
#include "kit/files/dos_path.h"
#include "kit/kit_state.h"
#include "tests/support/kit_fixture.h"

namespace dk::dropfile {
namespace {

using namespace dk::testing;
using Bytes = std::vector<std::uint8_t>;

// Describes a run of counted strings: a length byte at offset, then room for max characters,
// repeated count times without gaps. An entry takes max + 1 bytes, so {0x006, 35} covers 0x006 to
// 0x029.
struct Counted {
    std::size_t offset, max;
    int count = 1;
};

constexpr std::size_t ext = 476;  // the extension of the 1493-byte record follows the base

const Counted base_strings[] = {{0x006, 35}, {0x0AA, 8},  {0x0F1, 35}, {0x115, 25}, {0x12F, 15},
                                {0x13F, 12}, {0x14C, 12}, {0x159, 5},  {0x15F, 8},  {0x190, 5},
                                {0x199, 8},  {0x1A4, 5},  {0x1AA, 8}};
// Records of 477 to 1492 bytes do not have these strings: there 0x1C5 is the chat flag and 0x1C6
// the menu depth.
const Counted tail_strings[] = {{0x1C5, 5}, {0x1CB, 15}};
const Counted extension_strings[] = {{ext + 0x002, 8, 50}, {ext + 0x1C5, 35}, {ext + 0x1E9, 80},
                                     {ext + 0x23A, 8},     {ext + 0x25C, 8},  {ext + 0x265, 8},
                                     {ext + 0x273, 35},    {ext + 0x2C5, 40, 5}};
const Counted full_strings[] = {{0x006, 35}, {0x0AA, 8},  {0x0F1, 35},    {0x115, 25}, {0x12F, 50},
                                {0x162, 50, 3}, {0x1FB, 35}, {0x21F, 80}, {0x274, 15}, {0x284, 15},
                                {0x294, 5},  {0x29A, 8},  {0x468, 8},     {0x471, 8},  {0x47A, 8},
                                {0x486, 35}, {0x4EA, 5},  {0x4F3, 8},     {0x4FE, 5},  {0x504, 8},
                                {0x51B, 5},  {0x528, 8, 50}, {0x7B6, 40, 5}, {0x886, 77}, {0x8D8, 8}};
// The stack has 20 slots of 9 bytes, and 0x1C7 + 20 * 9 = 0x27B, so the current menu follows
// directly after the last slot.
const Counted menu_strings[] = {{0x1C7, 8, 2}, {0x27B, 8}};  // with a menu depth of 2

// Keeps the low 8 bits of the value. The access through at() makes an offset past the end of the
// record throw, so a wrong offset in a test cannot pass unnoticed.
void put8(Bytes& r, std::size_t at, unsigned v) { r.at(at) = static_cast<std::uint8_t>(v); }
// Stores the low byte first: 0x1234 becomes 34 12.
void put16(Bytes& r, std::size_t at, unsigned v) {
    put8(r, at, v & 0xFF);
    put8(r, at + 1, (v >> 8) & 0xFF);
}
void put32(Bytes& r, std::size_t at, std::uint32_t v) {
    put16(r, at, v & 0xFFFF);
    put16(r, at + 2, v >> 16);
}
// Takes no maximum and does not check one, so a test can store a string that is too long for its
// field. Bytes after the text keep their old values.
void put_text(Bytes& r, std::size_t at, const std::string& s) {
    put8(r, at, static_cast<unsigned>(s.size()));
    for (std::size_t i = 0; i < s.size(); ++i) put8(r, at + 1 + i, static_cast<unsigned char>(s[i]));
}
unsigned get16(const std::string& f, std::size_t at) {
    return static_cast<unsigned char>(f.at(at)) | static_cast<unsigned char>(f.at(at + 1)) << 8;
}

// Fills the record with random bytes, then lays valid counted strings over the places where the
// layout for this size has them. The same size and seed give the same record, so a failure can be
// repeated.
Bytes make_record(std::size_t size, unsigned seed = 1) {
    std::mt19937 rng(seed);
    Bytes r(size);
    for (auto& b : r) b = static_cast<std::uint8_t>(rng());
    auto strings = [&](const Counted* begin, const Counted* end) {
        for (const Counted* c = begin; c != end; ++c)
            for (int i = 0; i < c->count; ++i) {
                std::size_t at = c->offset + static_cast<std::size_t>(i) * (c->max + 1);
                // Short records end in the middle of a layout. With 452 bytes the string at 0x1C5
                // would need 453 + 6 = 459 bytes, so it is left out.
                if (at + c->max + 1 > size) continue;
                // The length runs from 0 to max inclusive, so empty strings and completely filled
                // fields can both turn up.
                std::string s(rng() % (c->max + 1), 'x');
                for (char& ch : s) ch = static_cast<char>('A' + rng() % 26);
                put_text(r, at, s);
            }
    };
    auto all = [&](const auto& table) { strings(std::begin(table), std::end(table)); };
    if (size >= 2363) {
        all(full_strings);
    } else {
        all(base_strings);
        if (size >= 1493 || size <= 476) all(tail_strings);
        if (size >= 1493) all(extension_strings);
        if (size > 476 && size < 1493) {
            // The depth is fixed because just two slots and the current menu receive valid
            // strings; a random depth would count slots that hold random bytes.
            put8(r, 0x1C6, 2);
            all(menu_strings);
        }
    }
    return r;
}

class ExitinfoTest : public KitTest {
protected:
    void put(const Bytes& r) {
        dir.write("EXITINFO.BBS", std::string(r.begin(), r.end()));
        // The baseline is read back from the disk in the same way as the result in write(), so
        // both sides of a comparison take the same path.
        original = dir.read("EXITINFO.BBS");
    }
    // Reads the record the way start-up does, with the caller's time taken now.
    void read() {
        read_exitinfo(dir.path() + "/");
        // Both values are set after the read, because minutes_at_start copies the minutes_left
        // that the read leaves behind. With the clock standing still, a write straight afterwards
        // then finds no time used or added.
        start_state.start_time = steady_seconds();
        start_state.minutes_at_start = control.minutes_left;
    }
    std::string write() {
        write_exitinfo(dir.path() + "/");
        return dir.read("EXITINFO.BBS");
    }
    // Offsets at which two files differ (a longer one differs in its extra bytes).
    static std::set<std::size_t> differences(const std::string& a, const std::string& b) {
        std::set<std::size_t> at;
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            if (i >= a.size() || i >= b.size() || a[i] != b[i]) at.insert(i);
        return at;
    }
    TempDir dir;
    std::string original;
};

TEST_F(ExitinfoTest, TheLengthChoosesTheLayout) {
    // The sizes sit on both sides of the limits: below 452 nothing is accepted, 452 to 476 is kind
    // 1, 477 to 1492 kind 8, 1493 to 2362 kind 2, and from 2363 on kind 11.
    const struct {
        std::size_t size;
        std::uint8_t kind;
    } cases[] = {{451, kind_none}, {452, 1}, {476, 1}, {477, 8}, {1492, 8},
                 {1493, 2},        {2362, 2}, {2363, 11}, {4000, 11}};
    for (const auto& c : cases) {
        // Without the reset, a kind left by the previous size could hide a read that set nothing.
        control.reset();
        put(make_record(c.size));
        read();
        EXPECT_EQ(control.drop_file_kind, c.kind) << c.size;
        EXPECT_EQ(control.extended_info, c.kind != kind_none) << c.size;
    }
    control.reset();
    read_exitinfo(dir.path() + "/missing/");
    EXPECT_EQ(control.drop_file_kind, kind_none);
    EXPECT_EQ(control.extended_info, 0);
}

// Unchanged fields and an unchanged clock: the record goes back as it came,
// every unread byte with it; short kind 1 and 8 files grow by zeros.
TEST_F(ExitinfoTest, WriteBackKeepsEveryByte) {
    const struct {
        std::size_t size, written;
    } cases[] = {{452, 476}, {476, 476},   {477, 644},   {1492, 1492},
                 {1493, 1493}, {2362, 2362}, {2363, 2363}, {4000, 4000}};
    for (const auto& c : cases) {
        control.reset();
        reset_kit_for_tests();
        put(make_record(c.size, static_cast<unsigned>(c.size)));
        read();
        ASSERT_TRUE(control.extended_info) << c.size;
        // A 452-byte file gains 24 zeros and a 477-byte file 167. The other sizes gain none, and
        // the 4000-byte file keeps its bytes beyond 2363.
        std::string expected = original + std::string(c.written - c.size, '\0');
        EXPECT_EQ(differences(write(), expected), std::set<std::size_t>{}) << c.size;
        // The buffer carries the unread bytes from the read to the write, and the write must
        // release it.
        EXPECT_TRUE(dropfile_state.exitinfo_buffer.empty());
    }
}

TEST_F(ExitinfoTest, ReadsTheBaseAndTailOfTheShortRecord) {
    Bytes r = make_record(476);
    put16(r, 0x000, 2400);
    put32(r, 0x002, 123456);
    put_text(r, 0x0F1, "JOHN SMITH");
    put_text(r, 0x115, std::string(25, 'L'));  // exactly the maximum
    // A length above the maximum yields an empty text, not a shortened one. The sixteenth P also
    // lands on 0x13F, the length byte of the next string, which no check below looks at.
    put_text(r, 0x12F, std::string(16, 'P'));  // one more than the maximum
    put8(r, 0x168, 0x08 | 0x04);
    put16(r, 0x175, 0x1234);
    // The same bit pattern range is read in two ways: this count is unsigned, so 0xFFFF is 65535,
    // while the minutes used at 0x183 are signed, so 0xFFFB is -5.
    put16(r, 0x177, 0xFFFF);
    put16(r, 0x183, 0xFFFB);
    put16(r, 0x185, 43);
    put8(r, 0x188, 0x02);
    put8(r, 0x189, 200);
    put16(r, 0x1BD, 777);
    put8(r, 0x1C5, 255);
    put_text(r, 0x1CB, "CODE");
    // 0x1DB is 475, the last byte of a 476-byte record, so this also shows that the record is read
    // to its very end.
    put8(r, 0x1DB, 1);
    put(r);
    read();
    const std::pair<std::string, std::string> fields[] = {
        {std::to_string(control.baud), "2400"},
        {std::to_string(control.bbs_total_calls), "123456"},
        {control.caller_name, "JOHN SMITH"},
        {control.caller_location, std::string(25, 'L')},
        {control.caller_password, ""},
        {std::to_string(control.ansi_mode), "1"},
        {std::to_string(control.page_pausing), "1"},
        {std::to_string(control.security_level), "4660"},
        {std::to_string(control.caller_times_called), "65535"},
        {std::to_string(control.caller_minutes_used), "-5"},
        {std::to_string(control.screen_length), "43"},
        {std::to_string(control.avatar_mode), "1"},
        {std::to_string(control.caller_group), "200"},
        {std::to_string(control.caller_record_number), "777"},
        {control.record_time_text, ""},
        {control.record_code_text, "CODE"},
        {std::to_string(control.wants_chat), "1"},
        {std::to_string(control.drop_file_kind), "1"},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
}

TEST_F(ExitinfoTest, ReadsTheExtensionOfThe1493ByteRecord) {
    Bytes r = make_record(1493);
    put_text(r, ext + 0x1C5, "The Wizard");
    put16(r, ext + 0x000, 0xBEEF);
    put8(r, ext + 0x1C4, 4);
    // Slot 49 is the last of 50. The stack ends at 2 + 50 * 9 = 0x1C4, exactly where the depth
    // byte lies.
    put_text(r, ext + 0x002 + 49 * 9, "LASTMENU");
    put8(r, ext + 0x26F, 7);
    put_text(r, ext + 0x2C5 + 4 * 41, "EMSI4");
    put8(r, ext + 0x392, 0xAB);
    put8(r, 0x168, 0);
    put(r);
    read();
    EXPECT_EQ(control.drop_file_kind, kind_exitinfo_1493);
    EXPECT_STREQ(control.caller_alias, "The Wizard");
    // The word is kept signed, so 0xBEEF is held as -16657 and the expected value needs the same
    // cast.
    EXPECT_EQ(control.menu_word, static_cast<std::int16_t>(0xBEEF));
    EXPECT_EQ(control.menu_depth, 4);
    EXPECT_STREQ(control.menu_stack[49], "LASTMENU");
    EXPECT_EQ(control.caller_msg_area, 7);
    EXPECT_STREQ(control.emsi_texts[4], "EMSI4");
    EXPECT_EQ(control.hold_bytes[0], 0xAB);
    EXPECT_EQ(control.ansi_mode, 0);
    EXPECT_EQ(control.page_pausing, 0);
}

TEST_F(ExitinfoTest, ReadsTheMenuStackOfThe644ByteRecord) {
    Bytes r = make_record(644);
    put8(r, 0x1C5, 1);
    // The depth is also the index of the current menu: with 2, the slots fill entries 0 and 1, and
    // the string at 0x27B becomes entry 2.
    put8(r, 0x1C6, 2);
    put_text(r, 0x1C7, "MAIN");
    put_text(r, 0x1C7 + 9, "FILES");
    put_text(r, 0x27B, "AREA");
    put(r);
    read();
    EXPECT_EQ(control.drop_file_kind, kind_exitinfo_644);
    EXPECT_EQ(control.wants_chat, 1);
    EXPECT_STREQ(control.menu_stack[0], "MAIN");
    EXPECT_STREQ(control.menu_stack[1], "FILES");
    EXPECT_STREQ(control.menu_stack[2], "AREA");
}

// More entries than the record's 20 slots: the slots are read, the rest
// stays empty, the current menu is kept within the 50 entries, and the
// record goes back unchanged.
TEST_F(ExitinfoTest, DeepMenuStacksStayInBounds) {
    // The current menu goes to the index given by the depth, capped at 49, the last entry. Depths
    // 50 and 255 therefore both end up there.
    const struct {
        unsigned depth;
        int current;
    } cases[] = {{20, 20}, {30, 30}, {49, 49}, {50, 49}, {255, 49}};
    for (const auto& c : cases) {
        control.reset();
        Bytes r = make_record(644, c.depth);
        put8(r, 0x1C6, c.depth);
        for (int i = 0; i < 20; ++i) put_text(r, 0x1C7 + 9 * i, "M" + std::to_string(i));
        put_text(r, 0x27B, "CURRENT");
        put(r);
        read();
        EXPECT_STREQ(control.menu_stack[19], "M19") << c.depth;
        EXPECT_STREQ(control.menu_stack[c.current], "CURRENT") << c.depth;
        // At depth 20 entry 20 is the current menu itself, so it can be expected empty only for
        // greater depths.
        if (c.current > 20) {
            EXPECT_STREQ(control.menu_stack[20], "") << c.depth;
        }
        EXPECT_EQ(write(), original) << c.depth;
    }
}

TEST_F(ExitinfoTest, ReadsTheFullRecord) {
    Bytes r = make_record(2363);
    put16(r, 0x000, 38400);
    put_text(r, 0x0F1, "JOHN SMITH");
    // The third of three address lines of 51 bytes. They end at 0x162 + 3 * 51 = 0x1FB, where the
    // alias begins.
    put_text(r, 0x162 + 2 * 51, "LINE THREE");
    put_text(r, 0x1FB, "WIZ");
    put8(r, 0x2A3, 0x08);
    put8(r, 0x2A4, 0);
    put16(r, 0x2B3, 500);
    // The call count has 32 bits in this layout; 100000 would not fit in the 16 bits of the short
    // record.
    put32(r, 0x2B9, 100000);
    put16(r, 0x4AA, 300);
    put8(r, 0x4B2, 'F');
    put16(r, 0x50D, 90);
    put8(r, 0x6EA, 3);
    put_text(r, 0x528 + 9, "SECOND");
    put_text(r, 0x7B6 + 4 * 41, "LAST EMSI");
    put_text(r, 0x886, std::string(77, 'R'));
    // The record counts status lines from 1 and the kit from 0, so 3 is read as 2. The write adds
    // the 1 again.
    put8(r, 0x8D7, 3);
    put8(r, 0x8E4, 1);
    put(r);
    read();
    const std::pair<std::string, std::string> fields[] = {
        {std::to_string(control.baud), "38400"},
        {control.caller_name, "JOHN SMITH"},
        {control.caller_address[2], "LINE THREE"},
        {control.caller_alias, "WIZ"},
        {std::to_string(control.ansi_mode), "1"},
        {std::to_string(control.avatar_mode), "0"},
        {std::to_string(control.security_level), "500"},
        {std::to_string(control.caller_times_called), "100000"},
        {std::to_string(control.caller_msg_area), "300"},
        {std::string(1, control.caller_sex), "F"},
        {std::to_string(control.minutes_left), "90"},
        {std::to_string(control.menu_depth), "3"},
        {control.menu_stack[1], "SECOND"},
        {control.emsi_texts[4], "LAST EMSI"},
        {control.page_reason, std::string(77, 'R')},
        {std::to_string(dropfile_state.initial_status_line), "2"},
        {std::to_string(control.rip_mode), "1"},
        {std::to_string(control.drop_file_kind), "11"},
    };
    for (const auto& [got, want] : fields) EXPECT_EQ(got, want);
}

// Limit 60, 45 minutes at start, 5 minutes in the door: 40 left at exit
// keeps the limit; 50 left (the sysop added 10) raises it to 70.
TEST_F(ExitinfoTest, TheTimeLimitFollowsWhatTheDoorAddedOrTook) {
    // The new limit is the old one plus the minutes left at exit plus the minutes spent, less the
    // minutes at start. For the last case, 60 + 30 + 5 - 45 = 50: the door took 10 minutes.
    const struct {
        std::int16_t at_exit;
        unsigned limit;
    } cases[] = {{40, 60}, {50, 70}, {30, 50}};
    for (std::size_t size : {476u, 644u, 1493u}) {
        for (const auto& c : cases) {
            control.reset();
            Bytes r = make_record(size);
            put16(r, 0x1B3, 60);
            put(r);
            read();
            start_state.minutes_at_start = 45;
            // Only whole minutes count: 5:59 is 5 minutes. Rounded up to 6, the first case would
            // give 61 instead of 60.
            fake.clock.advance(5 * 60 + 59);
            control.minutes_left = c.at_exit;
            std::string back = write();
            EXPECT_EQ(get16(back, 0x1B3), c.limit) << size << " bytes, " << c.at_exit << " left";
            for (std::size_t at : differences(back, original))
                EXPECT_TRUE(at == 0x1B3 || at == 0x1B4) << size << " bytes: 0x" << std::hex << at;
        }
    }
}

TEST_F(ExitinfoTest, ChangedFieldsTouchOnlyTheirOwnBytes) {
    put(make_record(2363));
    read();
    control.minutes_left = 33;
    set_text(control.caller_name, "JANE");
    status_line_state.personality_selected = true;
    status_line_state.current = 4;
    std::string back = write();
    for (std::size_t at : differences(back, original)) {
        // The name may change its length byte and four letters; the rest of the old text stays in
        // the field. Bytes are allowed to differ here, not required to, since a random byte may
        // already hold the new value. The exact values are checked below.
        bool expected = (at >= 0xF1 && at < 0xF1 + 5) || at == 0x50D || at == 0x50E || at == 0x8D7;
        EXPECT_TRUE(expected) << std::hex << at;
    }
    EXPECT_EQ(get16(back, 0x50D), 33u);
    EXPECT_EQ(back.substr(0xF1, 5), "\x04JANE");
    EXPECT_EQ(back[0x8D7], 5);

    // The base layout leaves the speed alone; the full one writes its low 16 bits.
    for (std::size_t size : {1493u, 2363u}) {
        control.reset();
        reset_kit_for_tests();
        put(make_record(size));
        read();
        // 70000 does not fit in 16 bits, so the full record gets 70000 - 65536 = 4464. Area 300
        // fits there too, but the 1493-byte record has one byte for it and keeps 300 - 256 = 44.
        control.baud = 70000;
        control.caller_msg_area = 300;
        back = write();
        if (size == 1493) {
            EXPECT_EQ(get16(back, 0), get16(original, 0));
            EXPECT_EQ(static_cast<unsigned char>(back[ext + 0x26F]), 300 % 256);
        } else {
            EXPECT_EQ(get16(back, 0), 70000u % 65536);
            EXPECT_EQ(get16(back, 0x4AA), 300u);
        }
    }
}

TEST_F(ExitinfoTest, TextsLongerThanTheRecordsFieldAreCut) {
    put(make_record(476));
    read();
    set_text(control.caller_data_phone, "0123456789ABCDEF");  // 15 in the control record, 12 here
    std::string back = write();
    // The literal is split because the digits after \x0c would otherwise be read as part of the
    // hex escape. The length byte must be 12, the cut length.
    EXPECT_EQ(back.substr(0x13F, 13), "\x0c" "0123456789AB");
    // The next string starts directly at 0x13F + 13 = 0x14C, so a text that was not cut would run
    // into it.
    EXPECT_EQ(back.substr(0x14C, 13), original.substr(0x14C, 13));
}

TEST_F(ExitinfoTest, AMissingFileIsNotCreatedAtExit) {
    put(make_record(2363));
    read();
    dos_path::remove_file(dir.file("EXITINFO.BBS"));
    // The write needs the file to be there still, and must neither recreate it from the buffer nor
    // keep the buffer because nothing could be written.
    write_exitinfo(dir.path() + "/");
    EXPECT_FALSE(dos_path::exists(dir.file("EXITINFO.BBS")));
    EXPECT_TRUE(dropfile_state.exitinfo_buffer.empty());
}

}  // namespace
}  // namespace dk::dropfile
