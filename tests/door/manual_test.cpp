// The man pages: mandoc finds nothing wrong in them, and tavlen.cfg(5) has
// an entry for every keyword the configuration reader knows (taken from the
// reader's own tables, so a new keyword without its entry fails here).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "door/program_settings.h"
#include "kit/config.h"
#include "kit/textutil/letter_case.h"
#include "tests/support/kit_fixture.h"

namespace dk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kManDir = std::string(TAVLEN_SOURCE_DIR) + "/man";

TEST(ManPages, MandocLintFindsNoWarningOrError) {
    if (std::system("command -v mandoc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mandoc is not installed (scripts/deps.sh --test installs it)";
    for (const auto& e : fs::directory_iterator(kManDir)) {
        const std::string page = e.path().string();
        const std::string out = fs::temp_directory_path() / ("mandoc-lint." + std::to_string(::getpid()));
        // Warnings and worse; "STYLE" notes (such as pages not installed
        // on this machine) are left out.
        const int status = std::system(("mandoc -T lint -W warning '" + page + "' >'" + out + "' 2>&1").c_str());
        EXPECT_EQ(status, 0) << read_path(out);
        fs::remove(out);
    }
    EXPECT_TRUE(fs::exists(kManDir + "/tavlen.1"));
    EXPECT_TRUE(fs::exists(kManDir + "/tavlen.cfg.5"));
}

// The words of the page's ".It Cm ..." entries, upper-cased.
std::set<std::string> entry_words(const std::string& page) {
    std::set<std::string> words;
    std::istringstream in(read_path(page));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(".It Cm ", 0) != 0) continue;
        std::string word;
        for (char c : line.substr(4) + " ") {
            if (c == ' ' || c == ',') {
                if (!word.empty()) words.insert(word);
                word.clear();
            } else {
                word += upper_case(c);
            }
        }
    }
    return words;
}

TEST(ManPages, ConfigurationPageHasAnEntryForEveryKeyword) {
    const std::set<std::string> documented = entry_words(kManDir + "/tavlen.cfg.5");
    std::vector<std::string> keywords = known_config_keywords();
    for (const std::string& k : tavlen::program_keyword_names()) keywords.push_back(k);
    ASSERT_GT(keywords.size(), 50u);
    for (std::string k : keywords) {
        for (char& c : k) c = upper_case(c);
        EXPECT_TRUE(documented.count(k)) << k << " has no entry (.It Cm " << k << ") in man/tavlen.cfg.5";
    }
}

}  // namespace
}  // namespace dk::testing
