/*
 * The area file is a row of 256-byte records, and these tests cover counting them, reading one by
 * its index from 0, the place of each field, who may see an area and where its listing lies. The
 * path goes into settings.area_file_path before open_area_catalogue() is called, and read_area()
 * leaves its record in current_area. A file that cannot be opened ends the program with status 12.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/area_catalogue.h"
#include "kit/screen/local_screen.h"
#include "tests/door/door_test_support.h"

namespace tavlen::testing {
namespace {

using AreaCatalogue = DoorTest;

TEST_F(AreaCatalogue, CountsWholeRecordsOnly) {
    // The length is divided by 256 and rounded down: 1000 bytes hold 3 records, and the 232 bytes
    // left over are ignored.
    const struct { std::size_t length; std::uint32_t areas; } cases[] = {
        {0, 0}, {255, 0}, {256, 1}, {1000, 3}, {512, 2},
    };
    for (const auto& c : cases) {
        dir.write("SFFAREA.DAT", std::string(c.length, '\0'));
        dk::set_text(settings.area_file_path, "SFFAREA.DAT");
        EXPECT_EQ(open_area_catalogue(), c.areas) << c.length;
        // The count follows the latest opening, since the same path is reopened with a new length
        // each time.
        EXPECT_EQ(area_count(), c.areas);
    }
}

TEST_F(AreaCatalogue, ReadsTheRecordAtIndexTimes256) {
    std::vector<AreaFields> areas;
    // 300 records take the index past 255 and the offset past 65,535; an offset cut to 16 bits
    // would land on byte 11,008, which is "Area 44". Reading index 0 afterwards shows that reads
    // need not go forwards.
    for (int i = 1; i <= 300; ++i) areas.push_back(area("Area " + std::to_string(i), "D\\"));
    catalogue(areas);
    ASSERT_TRUE(read_area(299));   // from byte 76,544
    EXPECT_EQ(current_area.title(), "Area 300");
    ASSERT_TRUE(read_area(0));
    EXPECT_EQ(current_area.title(), "Area 1");
    // Past the end: nothing to read, the area is skipped.
    EXPECT_FALSE(read_area(300));
}

TEST_F(AreaCatalogue, RecordLayoutPutsFieldsAtTheirOffsets) {
    AreaFields f = area("Utilities", "C:\\FILES\\UTIL\\", 0x1234);
    f.exact_level_only = 1;
    f.listing_in_display_dir = 1;
    f.extra_access_levels = {1, 2, 3, 4, 0x0506};
    // Numbers are stored low byte first, and each text has a length byte in front of it: 9 at byte
    // 2 for the title, 14 at byte 43 for the directory. The fifth extra level sits at bytes 178
    // and 179 and is read back with index 4.
    AreaRecord r = make_area_record(f);
    EXPECT_EQ(r.bytes[0], 0x34);
    EXPECT_EQ(r.bytes[1], 0x12);
    EXPECT_EQ(r.bytes[2], 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&r.bytes[3]), 9), "Utilities");
    EXPECT_EQ(r.bytes[43], 14);
    EXPECT_EQ(r.bytes[44], 'C');
    EXPECT_EQ(r.bytes[166], 1);
    EXPECT_EQ(r.bytes[167], 1);
    EXPECT_EQ(r.bytes[178], 0x06);
    EXPECT_EQ(r.bytes[179], 0x05);
    EXPECT_EQ(r.access_level(), 0x1234);
    EXPECT_EQ(r.directory(), "C:\\FILES\\UTIL\\");
    EXPECT_EQ(r.extra_access_level(4), 0x0506);
}

TEST_F(AreaCatalogue, TextsStayInsideTheirFields) {
    AreaRecord r;
    // With the whole record full of X, a text that ran past its field would come out longer than
    // 40 or 60.
    r.bytes.fill('X');
    r.bytes[2] = 255;    // title length byte beyond the field
    r.bytes[43] = 255;   // directory too
    EXPECT_EQ(r.title(), std::string(40, 'X'));
    EXPECT_EQ(r.directory(), std::string(60, 'X'));
    r.bytes[2] = 10;
    // The title starts at byte 3, so a zero at byte 6 leaves three characters despite the length
    // of 10.
    r.bytes[6] = 0;      // a zero byte ends the text early
    EXPECT_EQ(r.title(), "XXX");
}

TEST_F(AreaCatalogue, VisibilityByLevel) {
    // A caller gets in with at least the required level, or exactly that level when exact is set,
    // or by matching an extra level. Extra levels need equality too: with exact 20 and extra 99, a
    // caller at 255 stays out.
    const struct {
        std::uint16_t required;
        std::uint8_t exact;
        std::uint16_t extra;
        std::uint16_t caller;
        bool visible;
    } cases[] = {
        {20, 0, 99, 20, true},  {20, 0, 99, 255, true}, {20, 0, 99, 10, false},
        {20, 0, 10, 10, true},  {20, 1, 99, 20, true},  {20, 1, 99, 255, false},
        {20, 1, 99, 19, false}, {20, 1, 255, 255, true},
        // A slot holding 0 is empty: it lets no one in, not even a level-0
        // caller (locked out, or from a short DOOR.SYS); the area's own
        // level still does.
        {20, 1, 0, 0, false},   {20, 0, 0, 0, false},   {0, 0, 0, 0, true},
        {0, 1, 0, 0, true},
    };
    for (const auto& c : cases) {
        AreaFields f = area("T", "D\\", c.required);
        f.exact_level_only = c.exact;
        // All five slots get the same value, so a row does not show which slot let the caller in.
        f.extra_access_levels = {c.extra, c.extra, c.extra, c.extra, c.extra};
        EXPECT_EQ(area_visible(make_area_record(f), c.caller), c.visible)
            << c.required << " exact " << int(c.exact) << " extra " << c.extra << " caller " << c.caller;
    }
}

TEST_F(AreaCatalogue, ListingPathInBothForms) {
    AreaFields f = area("T", "C:\\FILES\\UTIL\\");
    EXPECT_EQ(listing_path(make_area_record(f), 0), "C:\\FILES\\UTIL\\SFFILES.BBS");
    f.listing_in_display_dir = 1;
    dk::set_text(settings.display_dir, "C:\\BBS\\DISPLAY\\");
    // The extension is the index plus one, so index 6 gives ".7". The lower-case l in the name is
    // expected as written, and it matters where file names are case-sensitive.
    EXPECT_EQ(listing_path(make_area_record(f), 6), "C:\\BBS\\DISPLAY\\SFFIlES.7");
    dk::set_text(settings.display_dir, std::string(100, 'D'));
    // A directory of 100 characters comes out as 68, with no separator put between it and the
    // name.
    EXPECT_EQ(listing_path(make_area_record(f), 11), std::string(68, 'D') + "SFFIlES.12");
    settings.display_dir[0] = '\0';
    EXPECT_EQ(listing_path(make_area_record(f), 0), "SFFIlES.1");
    f.listing_in_display_dir = 2;   // only 1 means the display directory
    EXPECT_EQ(listing_path(make_area_record(f), 0), "C:\\FILES\\UTIL\\SFFILES.BBS");
}

// Filled by the leave hook, which captures nothing, and read once the exit has been caught.
std::string row_12_at_leave;

TEST_F(AreaCatalogue, FailureShowsOnTheLocalScreenOnlyAndEndsWithTwelve) {
    open_node_log();
    dk::set_text(settings.area_file_path, "C:\\BBS\\NOWHERE.DAT");
    // The kit clears the local screen on its way out; look before that.
    dk::control.on_leave = [] { row_12_at_leave = dk::screen::local_screen().row_text(12); };
    EXPECT_EQ(exit_status([] { open_area_catalogue(); }), 12);
    const std::string& row = row_12_at_leave;
    // A missing text fails as well, because find() then returns npos, which is far above 1.
    EXPECT_LE(row.find("Error Opening C:\\BBS\\NOWHERE.DAT!"), 1u);   // column 1 (a bell may take a cell)
    EXPECT_NE(fake.console.reports.find("\aError Opening C:\\BBS\\NOWHERE.DAT!\a"), std::string::npos);
    // The caller's line must carry nothing of the error.
    EXPECT_EQ(fake.line.sent.find("Error"), std::string::npos);
    EXPECT_NE(node_log().find("               Error opening SFFAREA.DAT file.\r\n"), std::string::npos);
}

// No path is set in this test, and opening ends with the same status as for a missing file.
TEST_F(AreaCatalogue, EmptyPathFails) {
    EXPECT_EQ(exit_status([] { open_area_catalogue(); }), 12);
}

}  // namespace
}  // namespace tavlen::testing
