// The real binary on files a run must not take for text: a program or a
// UTF-16 text named alone in place, and the temporary files of runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

RunOptions Here(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  return o;
}

// The exit status of a shell script run in dir, with $Z the binary and the
// drive map on dir, its screen into err. The script goes in a file of its
// own, so that it keeps its quotes.
int RunShell(const TempDir& dir, const std::string& script, std::string& err) {
  TempDir logs;
  logs.Write("script", script + "\n");
  std::string command = "cd '" + dir.path() + "' && ZARNEL_DRIVES=C='" +
                        dir.path() + "' Z='" ZARNEL_BINARY "' sh '" +
                        logs.path() + "/script' >/dev/null 2>'" + logs.path() +
                        "/err' </dev/null";
  int status = std::system(command.c_str());
  err = logs.Read("err");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OwnInputsE2eTest, AProgramNamedAloneIsLeftRunnable) {
  TempDir dir;
  const std::string program = ReadAll("/bin/true");
  ASSERT_NE(program.find('\r'), std::string::npos) << "no CR to lose";
  dir.Write("t.elf", program, 0755);
  RunResult r = RunZarnel(Here(dir, {"t.elf", "/cr"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\nfile C:\\T.ELF is binary, skipped\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("converted"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("t.elf"), program);
  EXPECT_EQ(std::system(("'" + dir.path() + "/t.elf'").c_str()), 0);

  // find -exec hands over one name a run: the tree's text is converted,
  // its binaries are not touched.
  std::filesystem::create_directory(dir.path() + "/bin");
  dir.Write("bin/true", program, 0755);
  dir.Write("bin/notes.txt", "a\r\nb\r\n");
  std::string err;
  EXPECT_EQ(RunShell(dir, "find bin -type f -exec \"$Z\" {} /cr \\;", err), 0)
      << err;
  EXPECT_EQ(dir.Read("bin/true"), program);
  EXPECT_EQ(dir.Read("bin/notes.txt"), "a\nb\n");

  // Into a file of its own the user named both ends: converted as asked.
  r = RunZarnel(Here(dir, {"t.elf", "t.out", "/cr"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string stripped = program;
  std::erase(stripped, '\r');
  EXPECT_EQ(dir.Read("t.out"), stripped);
  EXPECT_EQ(dir.Read("t.elf"), program);
}

TEST(OwnInputsE2eTest, Utf16WithoutItsMarkNamedAloneIsLeftWhole) {
  // Little-endian "a\r\n" and big-endian U+0D0A: every code unit would lose
  // a byte and the rest shift by one.
  const std::string le("a\0\r\0\n\0", 6);
  const std::string be("\x0d\x0a\0\r\0\n", 6);
  TempDir dir;
  dir.Write("le.txt", le);
  dir.Write("be.txt", be);
  for (const char* name : {"le.txt", "be.txt"}) {
    SCOPED_TRACE(name);
    RunResult r = RunZarnel(Here(dir, {name, "/cr"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("is binary, skipped\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir.Read("le.txt"), le);
  EXPECT_EQ(dir.Read("be.txt"), be);
  // As a filter the program converts what it is given.
  RunOptions o = Here(dir, {"/cr"});
  o.stdin_path = dir.path() + "/le.txt";
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("a\0\0\n\0", 5));
}

TEST(OwnInputsE2eTest, BatchesLeaveTemporaryFilesOutButNotTypedNames) {
  // What killed runs leave: a temporary file of the time of day and one
  // set aside under a ten-digit name; beside them a user's own ".$$$".
  const std::vector<std::string> temps = {"13453025.$$$", "5.$$$",
                                          "1000012345.$$$"};
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/d");
  std::filesystem::create_directory(dir.path() + "/out");
  auto plant = [&] {
    for (const std::string& t : temps) dir.Write("d/" + t, "t\r\n");
  };
  plant();
  dir.Write("d/a.txt", "a\r\n");
  dir.Write("d/keep.$$$", "k\r\n");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"d", "/cr"}, {"d/*.*", "/cr"},
        {"d/*.$$$", "out", "/cr"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = RunZarnel(Here(dir, args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("\n3 temporary file(s) in C:\\D\\ skipped\n"),
              std::string::npos)
        << r.err;
    for (const std::string& t : temps) {
      EXPECT_EQ(dir.Read("d/" + t), "t\r\n") << t;
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/out/" + t)) << t;
    }
  }
  EXPECT_EQ(dir.Read("d/a.txt"), "a\n");
  EXPECT_EQ(dir.Read("d/keep.$$$"), "k\n");
  EXPECT_EQ(dir.Read("out/keep.$$$"), "k\n");

  // Typed by name, each is converted as asked.
  for (const std::string& t : temps) {
    RunResult r = RunZarnel(Here(dir, {"d/" + t, "/cr"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.Read("d/" + t), "t\n") << t;
  }
}

// The commands of the README's "At scale" that walk a tree with find, as a
// reader copies them: each indented line from "find . " on, with the lines
// it continues.
std::vector<std::string> TreeRecipes() {
  std::ifstream in(ZARNEL_SOURCE_DIR "/README.md");
  std::vector<std::string> recipes;
  bool in_section = false;
  std::string recipe;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) in_section = line == "## At scale";
    if (!in_section) continue;
    if (!recipe.empty()) {
      recipe += "\n" + line;
    } else if (line.starts_with("    find . ")) {
      recipe = line;
    }
    if (!recipe.empty() && !recipe.ends_with("\\")) {
      recipes.push_back(recipe);
      recipe.clear();
    }
  }
  return recipes;
}

// Every file below root whose path has part in it, with its content.
std::map<std::string, std::string> FilesUnder(const std::string& root,
                                              const std::string& part) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string path = e.path().string();
    if (e.is_regular_file() && path.find(part) != std::string::npos)
      files[path] = ReadAll(path);
  }
  return files;
}

TEST(OwnInputsE2eTest, TheReadmesTreeRecipesLeaveRepositoriesAlone) {
  const std::vector<std::string> recipes = TreeRecipes();
  ASSERT_GE(recipes.size(), 2u) << "the README's tree recipes are gone";
  const bool have_git = std::system("git --version >/dev/null 2>&1") == 0;
  for (std::string recipe : recipes) {
    SCOPED_TRACE(recipe);
    // The program by its path; the commands as the shell reads them.
    const std::string name = "zarnel /cr";
    ASSERT_NE(recipe.find(name), std::string::npos);
    recipe.replace(recipe.rfind(name), name.size(), "\"$Z\" /cr");
    TempDir dir;
    dir.Write("notes.txt", "a\r\n");
    std::filesystem::create_directories(dir.path() + "/src/.hg/store");
    std::filesystem::create_directories(dir.path() + "/.svn");
    dir.Write("src/b.txt", "b\r\n");
    dir.Write("src/.hg/store/c.txt", "c\r\n");
    dir.Write(".svn/d.txt", "d\r\n");
    std::string err;
    if (have_git) {
      ASSERT_EQ(RunShell(dir,
                         "git init -q . && git add . && git -c user.name=t "
                         "-c user.email=t@t commit -qm t",
                         err),
                0)
          << err;
    } else {
      std::filesystem::create_directories(dir.path() + "/.git/info");
    }
    dir.Write(".git/info/e.txt", "e\r\n");
    const auto kept = [&] {
      std::map<std::string, std::string> all;
      for (const char* part : {"/.git/", "/.hg/", "/.svn/"})
        all.merge(FilesUnder(dir.path(), part));
      return all;
    };
    const auto before = kept();
    EXPECT_EQ(RunShell(dir, recipe, err), 0) << err;
    EXPECT_EQ(dir.Read("notes.txt"), "a\n");
    EXPECT_EQ(dir.Read("src/b.txt"), "b\n");
    // Named, not dumped: a repository's files are many and not text.
    std::vector<std::string> changed;
    const auto after = kept();
    for (const auto& [path, text] : before) {
      auto now = after.find(path);
      if (now == after.end() || now->second != text) changed.push_back(path);
    }
    for (const auto& [path, text] : after)
      if (!before.contains(path)) changed.push_back(path);
    EXPECT_EQ(changed, std::vector<std::string>{});
    std::vector<std::string> temps;
    for (const auto& [path, text] : FilesUnder(dir.path(), ".$$$"))
      temps.push_back(path);
    EXPECT_EQ(temps, std::vector<std::string>{});
    if (have_git) {
      EXPECT_EQ(RunShell(dir, "git fsck 2>&1", err), 0) << err;
    }
  }
}

}  // namespace
}  // namespace zarnel::e2e
