// The real binary run on pieces of one input, as an engine that splits a
// stream runs it: with --bytes the pieces' outputs join into the whole's.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

RunResult Filter(const std::string& option, const std::string& data,
                 bool bytes, bool as_file = false) {
  RunOptions o;
  o.args = {option, "--quiet"};
  if (bytes) o.args.push_back("--bytes");
  TempDir dir;
  if (as_file) {
    o.stdin_path = dir.Write("piece", data);
  } else {
    o.stdin_data = data;
  }
  return RunZarnel(o);
}

std::string Without(const std::string& data, char c) {
  std::string out;
  for (char d : data)
    if (d != c) out += d;
  return out;
}

// Bytes that make the ordinary filter decide something at a piece's start
// or end: marks, Ctrl-Z, CR before LF.
std::string Adversarial() {
  std::string s = "x\r\n\xff\xfe" "A\r\nB\r\n\xfe\xff\r\0\x1a\x1a\r\n";
  s.append(std::string("\x1a\x1a\x1a", 3));
  s += "tail\r\n\xff\xfe\r\x1a";
  s.append(std::string("\0\r\0\n", 4));
  s += "\xef\xbb\xbf\r\n";
  s += '\x1a';
  return s;
}

// Every cut after a CR, before an LF, at FF FE or FE FF, at a Ctrl-Z,
// and random ones: each piece filtered alone, the outputs joined.
TEST(PiecesE2eTest, AnySplitOfTheInputJoinsIntoTheWhole) {
  std::string data = Adversarial();
  std::mt19937 rng(35);
  for (int i = 0; i < 3000; ++i) {
    static const char kAlphabet[] = "ab\r\n\x1a\xff\xfe\0";
    data += kAlphabet[rng() % 8];
  }
  std::set<size_t> cuts;
  for (size_t i = 1; i < data.size(); ++i) {
    char here = data[i];
    char before = data[i - 1];
    if (before == '\r' || here == '\n' || here == '\x1a' || before == '\x1a' ||
        (here == '\xff' && i + 1 < data.size() && data[i + 1] == '\xfe') ||
        (here == '\xfe' && i + 1 < data.size() && data[i + 1] == '\xff'))
      cuts.insert(i);
  }
  std::vector<size_t> all(cuts.begin(), cuts.end());
  std::shuffle(all.begin(), all.end(), rng);
  // Pieces of every kind, a pipe and a file each, and the ends kept.
  std::vector<size_t> chosen(all.begin(), all.begin() + 60);
  for (int i = 0; i < 20; ++i) chosen.push_back(1 + rng() % (data.size() - 1));
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  for (const char* option : {"/cr", "/lf"}) {
    char strip = option[1] == 'c' ? '\r' : '\n';
    RunResult whole = Filter(option, data, true);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    ASSERT_TRUE(whole.out == Without(data, strip)) << option;
    std::string joined;
    size_t from = 0;
    for (size_t k = 0; k <= chosen.size(); ++k) {
      size_t to = k < chosen.size() ? chosen[k] : data.size();
      RunResult piece =
          Filter(option, data.substr(from, to - from), true, k % 2 == 1);
      ASSERT_EQ(piece.exit_code, 0) << piece.err;
      joined += piece.out;
      from = to;
    }
    EXPECT_TRUE(joined == whole.out) << option << ": pieces differ";
  }
}

// What a split does without --bytes, and what --bytes keeps of it.
TEST(PiecesE2eTest, WithoutBytesTheMarkAndThePaddingStillCount) {
  struct Case {
    std::string piece;
    bool bytes;
    std::string out;
  };
  const std::string mark_piece = "\xff\xfe" "A\r\nB\r\n";
  const std::string padded = std::string("ab\r\n\x1a\x1a", 6);
  for (const Case& c : {
           Case{mark_piece, false, "\xff\xfe" "A\r\nB\r\n"},  // UTF-16: no 0D 00
           Case{mark_piece, true, "\xff\xfe" "A\nB\n"},
           Case{padded, false, "ab\n"},
           Case{padded, true, std::string("ab\n\x1a\x1a", 5)},
       }) {
    RunResult r = Filter("/cr", c.piece, c.bytes);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out == c.out) << c.bytes << ": " << r.out;
  }
}

TEST(PiecesE2eTest, BytesIsRefusedBesideANamedFile) {
  TempDir dir;
  dir.Write("a.txt", "a\r\n");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"a.txt", "/cr", "--bytes"},
        std::vector<std::string>{"--in-place", "/cr", "--bytes", "a.txt"}}) {
    RunOptions o;
    o.args = args;
    o.cwd = dir.path();
    o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("--bytes is for standard input only"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(dir.Read("a.txt"), "a\r\n");
  }
}

TEST(PiecesE2eTest, CheckWithBytesCountsEveryByte) {
  RunOptions o;
  o.args = {"--check", "--bytes", "/cr"};
  o.stdin_data = "\xff\xfe\r\x1a\r\n";
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "(standard input): 2\n");
}

}  // namespace
}  // namespace zarnel::e2e
