/*
 * Keeps the exit codes in kExitStatuses and those in the manual page equal. ManualCodes reads the
 * page from the source tree into a set. The test then compares that set with the table in both
 * directions, so a code changed on one side alone fails.
 */
#include "app/exit_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace zarnel::app {
namespace {

// The codes of the manual's EXIT STATUS: each ".It" of its lists, as
// "2", "203 , 204" or "102\(en105".
std::set<int> ManualCodes() {
  std::ifstream page(ZARNEL_SOURCE_DIR "/man/zarnel.1");
  std::set<int> codes;
  std::string line;
  bool inside = false;
  while (std::getline(page, line)) {
    // Each section heading sets the flag anew, so the next one ends the collecting.
    if (line.rfind(".Sh ", 0) == 0) inside = line == ".Sh EXIT STATUS";
    if (!inside || line.rfind(".It ", 0) != 0) continue;
    std::string items = line.substr(4);
    static const std::regex kItem(R"((\d+)(?:\\\(en(\d+))?)");
    for (std::sregex_iterator it(items.begin(), items.end(), kItem), end;
         it != end; ++it) {
      // For 102\(en105 first is 102 and last is 105, and all four codes go in; 203 has no second
      // group, so last equals first.
      int first = std::stoi((*it)[1]);
      int last = (*it)[2].matched ? std::stoi((*it)[2]) : first;
      for (int c = first; c <= last; ++c) codes.insert(c);
    }
  }
  return codes;
}

TEST(ExitStatusTest, TheManualListsEveryCodeOfTheTableAndNoOther) {
  std::set<int> table;
  for (const ExitStatus& s : kExitStatuses) {
    EXPECT_TRUE(table.insert(s.code).second) << s.code << " twice";
    EXPECT_TRUE(IsExitStatus(s.code));
    EXPECT_GE(s.code, 0);
    EXPECT_LE(s.code, 255);
  }
  std::set<int> manual = ManualCodes();
  ASSERT_FALSE(manual.empty()) << "no EXIT STATUS in man/zarnel.1";
  for (int c : table)
    EXPECT_TRUE(manual.count(c)) << c << " is not in the manual";
  for (int c : manual)
    EXPECT_TRUE(table.count(c)) << "the manual lists " << c
                                << ", which the program never ends with";
}

}  // namespace
}  // namespace zarnel::app
