// The built tavlen-areas over real trees: what it writes, what it leaves
// alone, and what bad input gets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "areas/listing_format.h"
#include "door/area_catalogue.h"
#include "tests/areas/run_support.h"
#include "tests/support/kit_fixture.h"

namespace tavlen::areas {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using testing::slurp;
using testing::write_file;

const std::string program = std::string(TAVLEN_BIN_DIR) + "/tavlen-areas";

class TavlenAreas : public ::testing::Test {
protected:
    TavlenAreas() {
        fs::create_directories(dir.file("files/one"));
        fs::create_directories(dir.file("files/two"));
        fs::create_directories(dir.file("display"));
        ::chmod(dir.path().c_str(), 0755);
    }
    void areas(const std::string& body) {
        write_file(dir.file("AREAS.CFG"), "area-file SFFAREA.DAT\ndisplay-dir display\n" + body);
    }
    Ran tool(std::vector<std::string> args = {"AREAS.CFG"}, int as_user = -1) {
        args.insert(args.begin(), program);
        return testing::run(args, dir.path(), 60, as_user);
    }
    std::string listing(const std::string& rel) { return slurp(dir.file(rel)); }
    void stamp(const std::string& rel, std::int64_t when) {
        const struct timespec t[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(rel).c_str(), t, 0), 0) << rel;
    }
    AreaRecord record(std::size_t index) {
        const std::string bytes = slurp(dir.file("SFFAREA.DAT"));
        AreaRecord r;
        if (bytes.size() >= (index + 1) * area_record_size)
            std::memcpy(r.bytes.data(), bytes.data() + index * area_record_size, area_record_size);
        return r;
    }
    dk::testing::TempDir dir;
};

constexpr std::int64_t jun_1995 = 802915200;   // 06-12-95 in UTC

TEST_F(TavlenAreas, ErrorsInTheAreasFileWriteNothing) {
    write_file(dir.file("files/one/A.ZIP"), "a");
    areas("area Good\n  files files/one\narea Bad\n  files files/missing\n  level 70000\n  colour red\n");
    const Ran r = tool();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("AREAS.CFG:6: directory files/missing: No such file or directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("AREAS.CFG:7: level '70000' is not a number from 0 to 65535"), std::string::npos);
    EXPECT_NE(r.err.find("AREAS.CFG:8: unknown key 'colour'"), std::string::npos);
    EXPECT_NE(r.err.find("3 errors in AREAS.CFG: nothing written"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("SFFAREA.DAT")));
    EXPECT_FALSE(fs::exists(dir.file("files/one/SFFILES.BBS")));
    EXPECT_EQ(tool({"--bogus"}).status, 1);
    const Ran help = tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

TEST_F(TavlenAreas, WritesTheAreaFileAndListings) {
    write_file(dir.file("files/one/PROG.ZIP"), std::string(1234, 'z'));
    write_file(dir.file("files/one/A Long Linux Name.iso"), "iso");
    write_file(dir.file("files/one/FILES.BBS"), "PROG.ZIP The program\r\n  Second line\r\n");
    write_file(dir.file("files/two/NOTES.TXT"), "notes");
    stamp("files/one/PROG.ZIP", jun_1995);
    stamp("files/one/A Long Linux Name.iso", jun_1995);
    areas("area Programs\n  files files/one\n  level 10\n  extra 7 8\n"
          "area Notes\n  files files/two\n  level 20\n  exact yes\n  listing display\n  door-dir C:\\BBS\\NOTES\\\n"
          "area Retired uploads\n  retired\n");
    const Ran r = testing::run({"env", "TZ=UTC", program, "AREAS.CFG"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("3 areas (3 read, 0 unchanged, 0 failed), 3 files, 1242 bytes"), std::string::npos) << r.out;
    EXPECT_EQ(listing("files/one/SFFILES.BBS"),
              "A_Long_Linux_Name.iso 3 06-12-95\r\n"
              "PROG.ZIP         1,234 06-12-95 The program\r\n\x02Second line\r\n");
    EXPECT_EQ(listing("display/SFFIlES.2").substr(0, 12), "NOTES.TXT   ");
    EXPECT_EQ(listing("display/SFFIlES.3"), "");

    ASSERT_EQ(fs::file_size(dir.file("SFFAREA.DAT")), 3 * area_record_size);
    const AreaRecord one = record(0), two = record(1), three = record(2);
    EXPECT_EQ(one.title(), "Programs");
    EXPECT_EQ(one.directory(), fs::canonical(dir.path()).string() + "/files/one/");
    EXPECT_EQ(one.access_level(), 10);
    EXPECT_EQ(one.extra_access_level(0), 7);
    EXPECT_EQ(one.extra_access_level(1), 8);
    EXPECT_FALSE(one.listing_in_display_dir());
    EXPECT_EQ(two.directory(), "C:\\BBS\\NOTES\\");
    EXPECT_TRUE(two.exact_level_only());
    EXPECT_TRUE(two.listing_in_display_dir());
    // A retired area keeps its number, seen by no caller below the top level.
    EXPECT_EQ(three.title(), "Retired uploads");
    EXPECT_EQ(three.access_level(), 65535);
    EXPECT_TRUE(three.exact_level_only());
    EXPECT_FALSE(area_visible(three, 65534));
    // No temporary file is left beside anything written.
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}

TEST_F(TavlenAreas, AnUnchangedBaseIsNeitherReadNorWrittenAgain) {
    fs::create_directories(dir.file("src"));
    write_file(dir.file("src/FILE_ID.DIZ"), "Packed\r\n");
    ASSERT_EQ(testing::run({"zip", "-q", "../files/one/P.ZIP", "FILE_ID.DIZ"}, dir.file("src")).status, 0);
    write_file(dir.file("files/two/T.TXT"), "t");
    areas("area One\n  files files/one\narea Two\n  files files/two\n");
    ASSERT_EQ(tool().status, 0);
    const auto written = fs::last_write_time(dir.file("files/one/SFFILES.BBS"));
    const auto area_file = fs::last_write_time(dir.file("SFFAREA.DAT"));

    Ran r = tool();
    EXPECT_NE(r.out.find("2 areas (0 read, 2 unchanged, 0 failed), 2 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 listings written, area file unchanged"), std::string::npos) << r.out;
    EXPECT_EQ(fs::last_write_time(dir.file("files/one/SFFILES.BBS")), written);
    EXPECT_EQ(fs::last_write_time(dir.file("SFFAREA.DAT")), area_file);

    // A new upload: its area is read again, and only the new archive opened.
    ASSERT_EQ(testing::run({"zip", "-q", "../files/one/Q.ZIP", "FILE_ID.DIZ"}, dir.file("src")).status, 0);
    r = tool();
    EXPECT_NE(r.out.find("(1 read, 1 unchanged, 0 failed), 3 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 archives read, 1 listings written"), std::string::npos) << r.out;
    EXPECT_NE(listing("files/one/SFFILES.BBS").find("Q.ZIP"), std::string::npos);
    // A description edited in place counts as a change.
    write_file(dir.file("files/two/FILES.BBS"), "T.TXT Now described\n");
    r = tool();
    EXPECT_NE(r.out.find("(1 read, 1 unchanged"), std::string::npos) << r.out;
    EXPECT_NE(listing("files/two/SFFILES.BBS").find("Now described"), std::string::npos);
    // --full reads everything, and finds nothing to write.
    r = tool({"--full", "AREAS.CFG"});
    EXPECT_NE(r.out.find("(2 read, 0 unchanged, 0 failed)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 archives read, 0 listings written"), std::string::npos) << r.out;
    // A damaged state only costs a full read.
    write_file(dir.file("tavlen-areas.state"), "tavlen-areas state 1\nA\tjunk\n");
    write_file(dir.file("tavlen-areas.state.diz"), "garbage");
    r = tool();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(2 read, 0 unchanged, 0 failed), 3 files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 archives read, 0 listings written"), std::string::npos) << r.out;
}

TEST_F(TavlenAreas, BadNamesAndThingsThatAreNoFiles) {
    const std::string one = dir.file("files/one");
    for (const char* name : {"ctl\x01name.txt", "blank name.txt", "new\nline.txt", "\x81" "ber.zip",
                             "caf\xc3\xa9.txt", "\xe4\xf6.arj"})
        write_file(one + "/" + name, "x");
    write_file(one + "/.hidden", "h");
    ASSERT_EQ(::mkfifo((one + "/pipe").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = one + "/sock";
    if (sock_path.size() < sizeof addr.sun_path) {
        std::strcpy(addr.sun_path, sock_path.c_str());
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    const bool device = ::mknod((one + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    ASSERT_EQ(::symlink("loop-b", (one + "/loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (one + "/loop-b").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (one + "/outside").c_str()), 0);
    ASSERT_EQ(::symlink("blank name.txt", (one + "/inside.txt").c_str()), 0);
    write_file(one + "/BROKEN.ZIP", "PK\x03\x04 not really");
    write_file(dir.file("files/two/FINE.TXT"), "f");
    areas("area One\n  files files/one\narea Two\n  files files/two\n");

    const Ran r = tool();
    ::close(sock);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string l = listing("files/one/SFFILES.BBS");
    std::vector<std::string> names;
    for (std::size_t at = 0; at < l.size();) {
        const std::size_t end = l.find("\r\n", at);
        const std::string line = l.substr(at, end - at);
        names.push_back(line.substr(0, line.find(' ')));
        at = end + 2;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"blank_name.txt", "BROKEN.ZIP", "caf\xc3\xa9.txt", "ctl_name.txt",
                                               "inside.txt", "new_line.txt", "_ber.zip", "_\xf6.arj"}))
        << l;
    EXPECT_NE(r.err.find("BROKEN.ZIP: no description read from the archive"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("loop-a: symbolic link left out"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("outside"), std::string::npos);
    (void)device;
    EXPECT_NE(listing("files/two/SFFILES.BBS").find("FINE.TXT"), std::string::npos);
}

TEST_F(TavlenAreas, AnAreaThatCannotBeReadKeepsItsListingAndTheOthersAreWritten) {
    fs::create_directories(dir.file("files/one/private"));
    write_file(dir.file("files/one/A.TXT"), "a");
    write_file(dir.file("files/one/private/B.TXT"), "b");
    write_file(dir.file("files/two/C.TXT"), "c");
    write_file(dir.file("files/one/SFFILES.BBS"), "OLD.TXT          1 01-01-95 the old listing\r\n");
    areas("area One\n  files files/one\n  subdirs yes\narea Two\n  files files/two\n");
    ::chmod(dir.file("files/one/private").c_str(), 0);
    // Root reads anything: the run is made as nobody.
    fs::permissions(dir.path(), fs::perms::all);
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.path() != dir.file("files/one/private")) fs::permissions(e.path(), fs::perms::all);
    const Ran r = tool({"AREAS.CFG"}, ::geteuid() == 0 ? 65534 : -1);
    ::chmod(dir.file("files/one/private").c_str(), 0755);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("area 1 (One): "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("private: sub-directory cannot be read (Permission denied); its listing is left as it was"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(listing("files/one/SFFILES.BBS"), "OLD.TXT          1 01-01-95 the old listing\r\n");
    EXPECT_NE(listing("files/two/SFFILES.BBS").find("C.TXT"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir.file("SFFAREA.DAT")), 2 * area_record_size);
    // The failed area is tried again next time.
    const Ran again = tool();
    EXPECT_NE(again.out.find("(1 read, 1 unchanged"), std::string::npos) << again.out;
    EXPECT_NE(listing("files/one/SFFILES.BBS").find("B.TXT"), std::string::npos);
}

class Enigma : public TavlenAreas {
protected:
    void make_db(const std::string& extra_sql = "") {
        const std::string sql =
            "CREATE TABLE file (file_id INTEGER PRIMARY KEY, area_tag VARCHAR NOT NULL, file_sha256 VARCHAR NOT NULL,"
            " file_name, storage_tag VARCHAR NOT NULL, storage_tag_rel_path VARCHAR DEFAULT NULL, desc, desc_long,"
            " upload_timestamp DATETIME NOT NULL);"
            "CREATE TABLE file_meta (file_id INTEGER NOT NULL, meta_name VARCHAR NOT NULL, meta_value VARCHAR NOT NULL,"
            " UNIQUE(file_id, meta_name, meta_value));"
            "INSERT INTO file VALUES (1, 'uploads', 'x', 'DOOM19S.ZIP', 'store', NULL, 'Doom shareware',"
            " 'DOOM 1.9\r\nNine levels\r\n', '1995-05-25T10:00:00.000+02:00');"
            "INSERT INTO file VALUES (2, 'uploads', 'y', 'ubuntu-24.04-desktop-amd64.iso', 'store', 'isos',"
            " 'Ubuntu desktop', '', '2024-04-25T08:30:00.000+00:00');"
            "INSERT INTO file VALUES (3, 'other', 'z', 'NOPE.ZIP', 'store', NULL, 'other area', '',"
            " '2020-01-01T00:00:00.000+00:00');"
            "INSERT INTO file_meta VALUES (1, 'byte_size', '2322986'), (1, 'dl_count', '5'),"
            " (2, 'byte_size', '6114656256');" + extra_sql;
        const Ran r = testing::run({"sqlite3", dir.file("file.sqlite3"), sql}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

TEST_F(Enigma, AnAreaFromTheFileBase) {
    make_db();
    write_file(dir.file("files/two/T.TXT"), "t");
    areas("area Uploads\n  enigma-db file.sqlite3\n  enigma-tag uploads\n  order date\narea Two\n  files files/two\n");
    const Ran r = tool();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing("display/SFFIlES.1"),
              "ubuntu-24.04-desktop-amd64.iso 6114656256 04-25-24 Ubuntu desktop\r\n"
              "DOOM19S.ZIP  2,322,986 05-25-95 DOOM 1.9\r\n\x02Nine levels\r\n");
    EXPECT_TRUE(record(0).listing_in_display_dir());
    EXPECT_NE(tool().out.find("(0 read, 2 unchanged"), std::string::npos);
}

TEST_F(Enigma, ALockedOrDamagedBaseIsToldAndTheOtherAreasWritten) {
    make_db();
    write_file(dir.file("files/two/T.TXT"), "t");
    write_file(dir.file("junk.sqlite3"), std::string(4096, '\x7f'));
    areas("area Uploads\n  enigma-db file.sqlite3\n  enigma-tag uploads\n"
          "area Junk\n  enigma-db junk.sqlite3\n  enigma-tag uploads\n"
          "area Two\n  files files/two\n");
    // The board holding its database: a writer with an exclusive lock.
    int to_sqlite[2];
    ASSERT_EQ(::pipe(to_sqlite), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::dup2(to_sqlite[0], 0);
        ::close(to_sqlite[1]);
        ::execlp("sqlite3", "sqlite3", dir.file("file.sqlite3").c_str(), nullptr);
        ::_exit(127);
    }
    ::close(to_sqlite[0]);
    const std::string lock = "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE file SET desc = desc;\n";
    ASSERT_EQ(::write(to_sqlite[1], lock.data(), lock.size()), static_cast<ssize_t>(lock.size()));
    ::usleep(300000);
    const auto start = std::chrono::steady_clock::now();
    const Ran r = tool();
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(to_sqlite[1]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_NE(r.err.find("area 1 (Uploads): "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("area 2 (Junk): "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("display/SFFIlES.1")));
    EXPECT_NE(listing("files/two/SFFILES.BBS").find("T.TXT"), std::string::npos);
    EXPECT_EQ(fs::file_size(dir.file("SFFAREA.DAT")), 3 * area_record_size);
    // The board done, the area is written.
    const Ran later = tool();
    EXPECT_NE(later.out.find("(2 read, 1 unchanged, 1 failed)"), std::string::npos) << later.out << later.err;
    EXPECT_NE(listing("display/SFFIlES.1").find("DOOM19S.ZIP"), std::string::npos);
}

TEST_F(TavlenAreas, CheckTellsWhatTheDoorWouldGetWrong) {
    write_file(dir.file("files/one/A.TXT"), "a");
    areas("area One\n  files files/one\narea Two\n  files files/two\n");
    ASSERT_EQ(tool().status, 0);
    Ran r = tool({"--check", "AREAS.CFG"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("2 areas, nothing the door would get wrong"), std::string::npos) << r.out;

    write_file(dir.file("files/one/SFFILES.BBS"),
               "A_LONG_NAME_HERE.ZIP  12,345 01-02-95 runs into the size column\r\n"
               "NOSIZE.ZIP   (unknown) 01-02-95 no size\r\n"
               "NODATE.ZIP       1,234 someday  no date\r\n"
               "GOOD.ZIP         1,234 01-02-95 fine\r\n"
               "A_WIDE_ENTRY_NAME.ZIP 12345 01-02-95 read right\r\n"
               "\x02 continuation\r\n"
               " heading\r\n" +
                   std::string(300, 'X') + "\r\n");
    fs::remove(dir.file("files/two/SFFILES.BBS"));
    const std::string before = slurp(dir.file("SFFAREA.DAT"));
    r = tool({"--check", "AREAS.CFG"});
    EXPECT_EQ(r.status, 2);
    const std::string base = "area 1 (One): " + fs::canonical(dir.path()).string() + "/files/one/SFFILES.BBS:";
    EXPECT_NE(r.out.find(base + "1: the name runs into the size column"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(base + "2: no number in the size column"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(base + "3: no MM-DD-YY date"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(base + "8: longer than 256 bytes"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(base + "4:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(base + "5:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("area 2 (Two): listing "), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir.file("SFFAREA.DAT")), before);
    fs::remove_all(dir.file("files/two"));
    r = tool({"--check", "--area-file", "SFFAREA.DAT"});
    EXPECT_NE(r.out.find("area 2 (Two): directory "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tavlen::areas
