// The sysop's areas file: what it gives, and one clear error per bad line.
#include "areas/areas_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/kit_fixture.h"

namespace tavlen::areas {
namespace {

class AreasFile : public ::testing::Test {
protected:
    AreasFile() {
        std::filesystem::create_directories(dir.file("files/utils"));
        std::filesystem::create_directories(dir.file("display"));
    }
    std::vector<ConfigError> parse(const std::string& text) {
        config = AreasConfig{};
        return parse_areas(text, dir.path() + "/", config);
    }
    dk::testing::TempDir dir;
    AreasConfig config;
};

TEST_F(AreasFile, ReadsGlobalsAndAreasInOrder) {
    const auto errors = parse(
        "# the sample\n"
        "area-file SFFAREA.DAT\n"
        "display-dir display\n"
        "\n"
        "area Utilities & Archivers\n"
        "  files files/utils\n"
        "  level 10\n"
        "  door-dir ..\\bbs\\files\\utils\n"
        "  order date\n"
        "area Sysop Only\n"
        "\tfiles files/utils\n"
        "\tLEVEL 255\n"
        "\texact yes\n"
        "\textra 255 300 0\n"
        "\tlisting display\n"
        "\tsubdirs yes\n"
        "area Old Uploads\n"
        "  retired\n");
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    EXPECT_EQ(config.area_file, dir.path() + "/SFFAREA.DAT");
    EXPECT_EQ(config.display_dir, dir.path() + "/display/");
    EXPECT_EQ(config.state_file, dir.path() + "/tavlen-areas.state");
    ASSERT_EQ(config.areas.size(), 3u);
    const AreaSetup& a = config.areas[0];
    EXPECT_EQ(a.title, "Utilities & Archivers");
    EXPECT_EQ(a.files_dir, dir.path() + "/files/utils");
    EXPECT_EQ(a.door_dir, "..\\bbs\\files\\utils\\");
    EXPECT_EQ(a.level, 10);
    EXPECT_EQ(a.order, EntryOrder::date);
    EXPECT_EQ(a.listing, ListingPlace::own_dir);
    const AreaSetup& b = config.areas[1];
    EXPECT_TRUE(b.exact_level);
    EXPECT_EQ(b.extra_levels, (std::array<std::uint16_t, 5>{255, 300, 0, 0, 0}));
    EXPECT_EQ(b.listing, ListingPlace::display_dir);
    EXPECT_TRUE(b.subdirs);
    EXPECT_EQ(b.door_dir, dir.path() + "/files/utils/");  // the files path, as it fits
    EXPECT_TRUE(config.areas[2].retired);
    EXPECT_EQ(listing_file(config, a, 1), dir.path() + "/files/utils/SFFILES.BBS");
    EXPECT_EQ(listing_file(config, b, 2), dir.path() + "/display/SFFIlES.2");
}

TEST_F(AreasFile, EveryBadLineIsNamedWithWhatIsWrong) {
    const std::string head = "area-file SFFAREA.DAT\ndisplay-dir display\narea Fine\n  files files/utils\n";
    struct Case {
        std::string text;   // after head (lines 1 to 4)
        int line;
        std::string message;
    };
    const Case cases[] = {
        {"  levle 10\n", 5, "unknown key 'levle'"},
        {"  level 65536\n", 5, "level '65536' is not a number from 0 to 65535"},
        {"  level -1\n", 5, "level '-1' is not a number from 0 to 65535"},
        {"  level ten\n", 5, "level 'ten' is not a number from 0 to 65535"},
        {"  extra 1 2 3 4 5 6\n", 5, "extra takes at most five levels"},
        {"  extra 1 70000\n", 5, "extra level '70000' is not a number from 0 to 65535"},
        {"  exact maybe\n", 5, "exact must be yes or no, not 'maybe'"},
        {"  listing elsewhere\n", 5, "listing must be own or display, not 'elsewhere'"},
        {"  order size\n", 5, "order must be name, date or files.bbs, not 'size'"},
        {"  level 1\n  level 2\n", 6, "'level' given twice for this area"},
        {"area " + std::string(41, 'T') + "\n  files files/utils\n", 5, "title is 41 characters, at most 40 fit"},
        {"area\n  files files/utils\n", 5, "area has no title"},
        {"area Gone\n  files files/nowhere\n", 6, "directory files/nowhere: No such file or directory"},
        {"area Plain\n  files SFFAREA.DAT.x\n", 6, "directory SFFAREA.DAT.x: No such file or directory"},
        {"area Lost\n  level 5\n", 5, "area 'Lost' has no 'files' directory"},
        {"  door-dir /" + std::string(60, 'd') + "\n", 5, "door-dir is 62 characters with its separator, at most 60 fit"},
        {"area-file other.dat\n", 5, "'area-file' belongs before the first area"},
        {"area DB\n  enigma-tag uploads\n", 5, "an ENiGMA area needs both enigma-db and enigma-tag"},
    };
    for (const auto& c : cases) {
        const auto errors = parse(head + c.text);
        ASSERT_EQ(errors.size(), 1u) << c.text << (errors.empty() ? "" : errors[0].message + " / " + errors[1].message);
        EXPECT_EQ(errors[0].line, c.line) << c.text;
        EXPECT_EQ(errors[0].message, c.message) << c.text;
    }
    EXPECT_EQ(error_text("AREAS.CFG", {7, "unknown key 'x'"}), "AREAS.CFG:7: unknown key 'x'");
}

TEST_F(AreasFile, WholeFileErrors) {
    auto errors = parse("area A\n  files files/utils\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 0);
    EXPECT_NE(errors[0].message.find("no area-file"), std::string::npos);

    errors = parse("area-file nowhere/X.DAT\narea A\n  files files/utils\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 1);
    EXPECT_EQ(errors[0].message, "area-file nowhere/X.DAT: its directory: No such file or directory");

    errors = parse("area-file X.DAT\narea A\n  files files/utils\n  listing display\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("no display-dir"), std::string::npos);

    // A files path too long for the record's 60 characters needs door-dir.
    const std::string deep = "files/" + std::string(60, 'p');
    std::filesystem::create_directories(dir.file(deep));
    errors = parse("area-file X.DAT\narea A\n  files " + deep + "\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 2);
    EXPECT_NE(errors[0].message.find("give door-dir"), std::string::npos);
    EXPECT_TRUE(parse("area-file X.DAT\narea A\n  files " + deep + "\n  door-dir /srv/a/\n").empty());
}

TEST_F(AreasFile, AFileThatCannotBeReadIsOneError) {
    AreasConfig c;
    const auto errors = load_areas(dir.file("missing.cfg"), c);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(error_text("missing.cfg", errors[0]), "missing.cfg: cannot be read (No such file or directory)");
}

}  // namespace
}  // namespace tavlen::areas
