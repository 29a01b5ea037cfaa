// Where descriptions come from: FILES.BBS, DESCRIPT.ION, and the
// FILE_ID.DIZ inside archives made here by the real archivers.
#include "areas/descriptions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "areas/file_base.h"
#include "tests/areas/run_support.h"
#include "tests/support/kit_fixture.h"

namespace tavlen::areas {
namespace {

using testing::run;
using testing::write_file;

TEST(FilesBbs, NamesDescriptionsAndContinuationLines) {
    const auto d = parse_files_bbs(
        "-------- Utilities --------\r\n"
        "PKZ204G.EXE  PKZIP 2.04g\r\n"
        "                              Self-extracting release\r\n"
        "  | Registered-user edition\r\n"
        "arj241a.exe ARJ 2.41a\n"
        "\"long name.zip\" Quoted\n"
        "NOTES.TXT\n"
        "; a comment\n"
        "   stray continuation after a heading\n"
        "\x1aLATER.ZIP after the end\n");
    EXPECT_EQ(d.order, (std::vector<std::string>{"PKZ204G.EXE", "ARJ241A.EXE", "LONG NAME.ZIP", "NOTES.TXT"}));
    ASSERT_NE(d.find("pkz204g.exe"), nullptr);
    EXPECT_EQ(*d.find("pkz204g.exe"), "PKZIP 2.04g\nSelf-extracting release\nRegistered-user edition");
    EXPECT_EQ(*d.find("ARJ241A.EXE"), "ARJ 2.41a");
    EXPECT_EQ(*d.find("Long Name.zip"), "Quoted");
    EXPECT_EQ(*d.find("NOTES.TXT"), "");
    EXPECT_EQ(d.find("LATER.ZIP"), nullptr);
    EXPECT_EQ(d.index_of("notes.txt"), 3u);
}

TEST(DescriptIon, PlainAndQuotedNamesWithoutOtherProgramsData) {
    const auto d = parse_descript_ion("readme.txt Read me first\r\n\"My Program.exe\" The program\x04\xc2 extra\r\n");
    EXPECT_EQ(*d.find("README.TXT"), "Read me first");
    EXPECT_EQ(*d.find("my program.exe"), "The program");
}

// Archives made by the real programs, each holding a FILE_ID.DIZ.
class Archives : public ::testing::Test {
protected:
    Archives() {
        std::filesystem::create_directories(dir.file("src"));
        write_file(dir.file("src/FILE_ID.DIZ"), diz);
        write_file(dir.file("src/PROGRAM.EXE"), std::string(5000, 'p'));
    }
    void make(const std::vector<std::string>& argv) {
        const auto r = run(argv, dir.file("src"));
        ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.out << r.err;
    }
    std::string described(const std::string& name) {
        std::string text, error;
        EXPECT_TRUE(archive_description(dir.file(name), archive_kind(name), text, error)) << name << ": " << error;
        return text;
    }
    dk::testing::TempDir dir;
    const std::string diz = "Tavlen Test Tools 1.0\r\n\xb0\xb1\xb2 CP437 art \xb2\xb1\xb0\r\n";
};

TEST_F(Archives, FileIdDizReadFromEach) {
    make({"zip", "-q", "../T.ZIP", "PROGRAM.EXE", "FILE_ID.DIZ"});
    make({"arj", "a", "-y", "../T.ARJ", "PROGRAM.EXE", "FILE_ID.DIZ"});
    make({"7z", "a", "-bd", "../T.7Z", "PROGRAM.EXE", "FILE_ID.DIZ"});
    make({"tar", "-cf", "../T.TAR", "PROGRAM.EXE", "FILE_ID.DIZ"});
    make({"tar", "-czf", "../t.tar.gz", "./PROGRAM.EXE", "./FILE_ID.DIZ"});
    for (const char* name : {"T.ZIP", "T.ARJ", "T.7Z", "T.TAR", "t.tar.gz"}) EXPECT_EQ(described(name), diz) << name;
}

TEST_F(Archives, DescSdiWhenThereIsNoFileIdDizAndNothingFromDeeperDown) {
    write_file(dir.file("src/DESC.SDI"), "From DESC.SDI\r\n");
    std::filesystem::create_directories(dir.file("src/docs"));
    write_file(dir.file("src/docs/FILE_ID.DIZ"), "not the archive's own\r\n");
    make({"zip", "-qr", "../S.ZIP", "docs", "DESC.SDI", "PROGRAM.EXE"});
    EXPECT_EQ(described("S.ZIP"), "From DESC.SDI\r\n");
    make({"zip", "-q", "../N.ZIP", "PROGRAM.EXE"});
    EXPECT_EQ(described("N.ZIP"), "");
}

TEST_F(Archives, AtMost64KbOfAHugeFileIdDiz) {
    // 100 MB of description: only its first 64 KB are read.
    {
        std::ofstream big(dir.file("src/FILE_ID.DIZ"), std::ios::binary);
        const std::string block(1 << 20, 'D');
        for (int i = 0; i < 100; ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    make({"zip", "-q", "../BIG.ZIP", "FILE_ID.DIZ"});
    EXPECT_EQ(described("BIG.ZIP").size(), description_read_limit);
    std::filesystem::resize_file(dir.file("src/FILE_ID.DIZ"), 2 << 20);
    make({"arj", "a", "-y", "../BIG.ARJ", "FILE_ID.DIZ"});
    EXPECT_EQ(described("BIG.ARJ").size(), description_read_limit);
}

TEST_F(Archives, NoGigabytesUnpackedToReachAFileIdDiz) {
    // A tar that unpacks to 4 GB before its FILE_ID.DIZ: given up at once.
    std::filesystem::resize_file(dir.file("src/PROGRAM.EXE"), 4ll << 30);
    make({"tar", "-cSzf", "../HUGE.TGZ", "PROGRAM.EXE", "FILE_ID.DIZ"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(described("HUGE.TGZ"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A ZIP's members are reached without unpacking those before them.
    std::filesystem::resize_file(dir.file("src/PROGRAM.EXE"), 300 << 20);
    make({"zip", "-q1", "../BIG.ZIP", "PROGRAM.EXE", "FILE_ID.DIZ"});
    EXPECT_EQ(described("BIG.ZIP"), diz);
}

TEST_F(Archives, DamagedArchivesAreToldNotHungOn) {
    make({"zip", "-q", "../GOOD.ZIP", "PROGRAM.EXE", "FILE_ID.DIZ"});
    make({"arj", "a", "-y", "../GOOD.ARJ", "PROGRAM.EXE", "FILE_ID.DIZ"});
    const std::string zip = testing::slurp(dir.file("GOOD.ZIP"));
    const std::string arj = testing::slurp(dir.file("GOOD.ARJ"));
    write_file(dir.file("CUT.ZIP"), zip.substr(0, zip.size() / 3));
    write_file(dir.file("CUT.ARJ"), arj.substr(0, 40));
    write_file(dir.file("JUNK.7Z"), std::string(3000, '\x5a'));
    write_file(dir.file("EMPTY.RAR"), "");
    for (const char* name : {"CUT.ZIP", "CUT.ARJ", "JUNK.7Z", "EMPTY.RAR"}) {
        std::string text, error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(archive_description(dir.file(name), archive_kind(name), text, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
    }
}

// The first source that has a description wins: FILES.BBS, DESCRIPT.ION,
// the archive's FILE_ID.DIZ, else none.
TEST_F(Archives, SourcesInTheirOrder) {
    const std::string area = dir.file("area");
    std::filesystem::create_directories(area);
    for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP", "E.ZIP"}) make({"zip", "-q", area + "/" + n, "FILE_ID.DIZ"});
    write_file(area + "/D.TXT", "plain");
    write_file(area + "/files.bbs", "a.zip From FILES.BBS\r\nE.ZIP\r\n");
    write_file(area + "/Descript.Ion", "A.ZIP From DESCRIPT.ION (not this)\nb.zip From DESCRIPT.ION\n");
    AreaSetup setup;
    setup.files_dir = area;
    ArchiveCache cache;
    ScanResult r = scan_directory(setup, cache, nullptr, nullptr);
    ASSERT_TRUE(r.error.empty()) << r.error;
    sort_entries(r.entries, EntryOrder::name);
    ASSERT_EQ(r.entries.size(), 5u);  // the description files are not listed
    auto first = [&](std::size_t i) { return r.entries[i].description.empty() ? "" : r.entries[i].description[0]; };
    EXPECT_EQ(first(0), "From FILES.BBS");
    EXPECT_EQ(first(1), "From DESCRIPT.ION");
    EXPECT_EQ(first(2), "Tavlen Test Tools 1.0");
    EXPECT_EQ(first(3), "");
    EXPECT_EQ(r.entries[3].name, "D.TXT");
    EXPECT_EQ(first(4), "Tavlen Test Tools 1.0");  // named in FILES.BBS without a text
    EXPECT_EQ(r.archives_opened, 2u);
    // Known archives are not opened again.
    r = scan_directory(setup, cache, nullptr, nullptr);
    EXPECT_EQ(r.archives_opened, 0u);
}

}  // namespace
}  // namespace tavlen::areas
