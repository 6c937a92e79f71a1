#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/command_tail.h"
#include "platform/host/local_time.h"
#include "tests/platform/dos_names_of.h"

namespace zarnel::platform::host {
namespace {

namespace fs = std::filesystem;

// A fresh directory under /tmp as drive C:, and the working directory.
class HostDosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zarnel-hostdos-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(tmpl, real), nullptr);
    root_ = real;
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  void Put(const std::string& rel, const std::string& text,
           mode_t mode = 0644) {
    std::ofstream(At(rel), std::ios::binary) << text;
    chmod(At(rel).c_str(), mode);
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(At(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(At(rel).c_str(), &st) == 0;
  }
  struct stat Stat(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(lstat(At(rel).c_str(), &st), 0) << rel;
    return st;
  }
  std::set<std::string> HostNames(const std::string& rel = "") const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(rel.empty() ? root_ : At(rel)))
      out.insert(e.path().filename().string());
    return out;
  }
  void Start(HostDos& dos) { ASSERT_EQ(dos.Init("C=" + root_), ""); }

  // The names a search reports, in its order.
  static std::vector<std::string> Find(HostDos& dos, const std::string& pattern,
                                       uint8_t mask,
                                       DosError* first = nullptr) {
    std::vector<std::string> names;
    SearchRecord s;
    DosError e = dos.FindFirst(pattern, mask, s);
    if (first) *first = e;
    while (e == kOk) {
      names.push_back(s.name.str());
      e = dos.FindNext(s);
    }
    EXPECT_EQ(e, first && *first != kOk ? *first : kNoMoreFiles);
    return names;
  }
  static std::string ReadAll(HostDos& dos, const std::string& name) {
    Handle h = 0;
    EXPECT_EQ(dos.Open(name, 0, h), kOk) << name;
    char buf[4096];
    uint32_t moved = 0;
    EXPECT_EQ(dos.Read(h, buf, sizeof buf, moved), kOk);
    EXPECT_EQ(dos.Close(h), kOk);
    return std::string(buf, moved);
  }
  // Made from the open input source, when there is one.
  static void WriteNew(HostDos& dos, const std::string& name,
                       const std::string& text, Handle source = 0) {
    Handle h = 0;
    ASSERT_EQ(source ? dos.CreateFrom(name, source, h) : dos.Create(name, h),
              kOk)
        << name;
    uint32_t moved = 0;
    EXPECT_EQ(dos.Write(h, text.data(), uint32_t(text.size()), moved), kOk);
    EXPECT_EQ(moved, text.size());
    EXPECT_EQ(dos.Close(h), kOk);
  }

  std::string root_;
  fs::path old_cwd_;
};

// --- drives and the working directory ---

TEST_F(HostDosTest, DrivesAndWorkingDirectory) {
  fs::create_directories(At("My Dir/sub"));
  fs::current_path(At("My Dir/sub"));
  fs::create_directories(At("other"));
  HostDos dos;
  ASSERT_EQ(dos.Init("C=" + root_ + "/My Dir, e=" + root_ + "/other"), "");
  EXPECT_EQ(dos.CurrentDrive(), 2);
  CountedText<64> dir;
  EXPECT_EQ(dos.CurrentDirectory(3, dir), kOk);
  EXPECT_EQ(dir.str(), "SUB");
  EXPECT_EQ(dos.CurrentDirectory(0, dir), kOk);  // the current drive
  EXPECT_EQ(dir.str(), "SUB");
  EXPECT_EQ(dos.CurrentDirectory(5, dir), kOk);  // E: at its root
  EXPECT_EQ(dir.str(), "");
  EXPECT_EQ(dos.CurrentDirectory(4, dir), 15);  // no D:

  HostDos whole;
  ASSERT_EQ(whole.Init("C=" + root_), "");
  EXPECT_EQ(whole.CurrentDirectory(3, dir), kOk);
  EXPECT_EQ(dir.str(), "MYDIR~1\\SUB");
}

// Without a map: C: is the working directory, Z: is "/", and a directory
// too deep for a DOS name gets a drive of its own. Nested roots name one
// file twice; it stays one file with one view.
TEST_F(HostDosTest, DefaultDrivesFollowTheWorkingDirectory) {
  std::string deep;
  for (int i = 0; i < 8; ++i)
    deep += "a long directory name " + std::to_string(i) + "/";
  fs::create_directories(At("work/" + deep));
  Put("work/" + deep + "Deep File.txt", "deep");
  Put("work/a.txt", "a");
  Put("up.txt", "up");
  fs::current_path(At("work"));
  HostDos dos;
  ASSERT_EQ(dos.Init(""), "");
  EXPECT_EQ(dos.CurrentDrive(), 2);
  CountedText<64> dir;
  EXPECT_EQ(dos.CurrentDirectory(0, dir), kOk);
  EXPECT_EQ(dir.str(), "");  // the root of C:
  EXPECT_EQ(dos.CurrentDirectory(26, dir), kOk);
  EXPECT_EQ(dir.str(), "");

  EXPECT_EQ(dos.ToDosArgument("a.txt"), "C:\\A.TXT");
  EXPECT_EQ(dos.ToDosArgument("."), "C:\\");
  std::string up = dos.ToDosArgument("../up.txt");
  EXPECT_EQ(up.substr(0, 7), "Z:\\TMP\\") << up;
  EXPECT_EQ(ReadAll(dos, up), "up");
  EXPECT_EQ(dos.ToDosArgument(deep), "D:\\");
  EXPECT_EQ(dos.ToDosArgument(deep + "Deep File.txt"), "D:\\DEEPFI~1.TXT");
  EXPECT_EQ(dos.ToDosArgument(deep + "new.txt"), "D:\\new.txt");
  EXPECT_EQ(ReadAll(dos, "D:\\DEEPFI~1.TXT"), "deep");

  // The same file through C: and through Z:.
  std::string via_z = dos.ToDosArgument(At("work/a.txt"));
  EXPECT_EQ(via_z, "C:\\A.TXT");  // shown on the closest root
  std::string z_path = up.substr(0, up.size() - 6) + "WORK\\A.TXT";
  EXPECT_EQ(ReadAll(dos, z_path), "a");
  EXPECT_TRUE(dos.SameFile("C:\\A.TXT", z_path));
  EXPECT_FALSE(dos.SameFile("C:\\A.TXT", up));
  EXPECT_FALSE(dos.SameFile("C:\\A.TXT", "C:\\NONE.TXT"));
  WriteNew(dos, z_path.substr(0, z_path.size() - 5) + "NEW.TXT", "n");
  EXPECT_EQ(Find(dos, "C:\\*.TXT", 0x27),
            (std::vector<std::string>{"A.TXT", "NEW.TXT"}));
  EXPECT_EQ(ReadAll(dos, "C:\\NEW.TXT"), "n");
}

// Words whose full DOS paths overflow the tail take their shortest forms;
// what cannot fit even so is refused, naming the word.
TEST_F(HostDosTest, CommandTailIsNeverCut) {
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += "directory" + std::to_string(i) + "/";
  fs::create_directories(At(deep + "one"));
  fs::create_directories(At(deep + "two"));
  Put(deep + "one/a.txt", "a");
  Put("b.txt", "b");
  auto tail = [&](std::vector<std::string> words, std::string& error) {
    std::vector<char*> argv = {const_cast<char*>("zarnel")};
    for (auto& w : words) argv.push_back(w.data());
    HostDos dos;
    EXPECT_EQ(dos.Init(""), "");
    error.clear();
    return BuildTail(
        int(argv.size()), argv.data(), '/',
        [&](std::string_view w, bool shortest, std::string* why) {
          return dos.ToDosArgument(w, shortest, why);
        },
        error);
  };
  std::string error;
  EXPECT_EQ(
      tail({"/cr", deep + "one/a.txt", deep + "two/"}, error),
      " /cr C:\\DIRECT~1\\DIRECT~1\\DIRECT~1\\DIRECT~1\\DIRECT~1\\ONE\\A.TXT"
      " C:\\DIRECT~1\\DIRECT~1\\DIRECT~1\\DIRECT~1\\DIRECT~1\\TWO");
  std::string in = At(deep + "one/a.txt"), out = At(deep + "two/b.txt");
  std::string got = tail({"/cr", in, out, "b.txt"}, error);
  EXPECT_EQ(error, "");
  EXPECT_LE(got.size(), kCommandTailMax);
  EXPECT_EQ(got, " /cr D:\\A.TXT E:\\b.txt B.TXT") << got;
  std::string long_option = "/" + std::string(126, 'x');
  EXPECT_EQ(tail({"b.txt", long_option}, error), "");
  EXPECT_NE(error.find(long_option), std::string::npos) << error;
  EXPECT_NE(error.find("127"), std::string::npos) << error;
}

// After "--" every word is a name; a listed command line keeps its names
// out of the tail, each resolved as a word of the tail would be.
TEST_F(HostDosTest, NamesAfterTheEndOfOptionsAndListedNames) {
  Put("-dash.txt", "d");
  fs::create_directory(At(".git"));
  HostDos dos;
  ASSERT_EQ(dos.Init(""), "");
  const ToDosForm to_dos = [&](std::string_view w, bool shortest,
                               std::string* why) {
    return dos.ToDosArgument(w, shortest, why);
  };
  CommandWords line;
  line.words = {"/cr", "-dash.txt", "-new.txt"};
  line.names_from = 1;
  std::string error;
  EXPECT_EQ(BuildTail(line, '/', to_dos, error), " /cr C:\\-DASH.TXT C:\\-new.txt");
  EXPECT_EQ(error, "");
  // In the shortest form a name is still no option.
  CommandWords many;
  many.words = {"/cr"};
  for (int i = 0; i < 10; ++i) many.words.push_back("-dash.txt");
  many.names_from = 1;
  std::string tail = BuildTail(many, '/', to_dos, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(tail.substr(0, 16), " /cr .\\-DASH.TXT") << tail;

  line.listed = true;
  line.words.push_back(".git");
  EXPECT_EQ(BuildTail(line, '/', to_dos, error), " /cr");
  std::vector<ListedName> names = ListNames(line, '/', to_dos, error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].dos, "C:\\-DASH.TXT");
  EXPECT_EQ(names[0].typed, "-dash.txt");
  EXPECT_EQ(names[1].dos, "C:\\-new.txt");
  EXPECT_EQ(dos.HostEntryName(names[0].dos), "-dash.txt");
  // A directory's alias gives its own name back.
  EXPECT_EQ(dos.HostEntryName(names[2].dos), ".git") << names[2].dos;
}

TEST_F(HostDosTest, DosPathArgumentsBelowADeepDirectory) {
  std::string deep, parent = "C:";
  for (int i = 0; i < 8; ++i) {  // 71 characters in DOS form
    deep += "directory number " + std::to_string(i) + "/";
    if (i < 7) parent += "\\DIRECT~1";
  }
  fs::create_directories(At(deep));
  fs::current_path(At(deep));
  HostDos dos;
  Start(dos);
  CountedText<64> dir;
  EXPECT_EQ(dos.CurrentDirectory(3, dir), kPathNotFound);  // never cut
  // Relative DOS forms are relative to the working directory, which is
  // too deep to hold a name: it gets a drive of its own.
  EXPECT_EQ(dos.ToDosArgument("..\\x.txt"), parent + "\\x.txt");
  EXPECT_EQ(dos.ToDosArgument("c:x.txt"), "D:\\x.txt");
  EXPECT_EQ(dos.ToDosArgument("C:"), "D:\\");
  EXPECT_EQ(dos.ToDosArgument("\\x.txt"), "\\x.txt");
  EXPECT_EQ(dos.ToDosArgument("e:x.txt"), "e:x.txt");
}

TEST_F(HostDosTest, InitRefusesBadMaps) {
  fs::create_directories(At("a/b"));
  struct Case {
    std::string map;
    const char* says;
  } cases[] = {
      {"C=" + root_ + ",D=" + root_ + "/a", "nest"},
      {"C=/,D=" + root_, "nest"},
      {"C=" + root_ + ",D=" + root_, "nest"},
      {"C=" + root_ + ",c=" + root_ + "/a", "twice"},
      {"C:" + root_, "form"},
      {"C=relative/path", "form"},
      {"C=" + root_ + "/missing", "No such file"},
      {"C=" + root_ + "/a/b", "working directory"},  // cwd on no drive
  };
  for (const auto& c : cases) {
    HostDos dos;
    std::string message = dos.Init(c.map);
    EXPECT_NE(message.find(c.says), std::string::npos)
        << c.map << ": " << message;
  }
  HostDos dos;
  EXPECT_EQ(dos.Init(""), "");  // the automatic drives
  EXPECT_EQ(dos.CurrentDrive(), 2);
}

// --- searches ---

TEST_F(HostDosTest, FindMatchesDosNamesUnderTheMask) {
  Put("a.txt", "aaa");
  Put(".hidden.txt", "h");
  Put("ro.txt", "r", 0444);
  Put("b.dat", "b");
  fs::create_directory(At("Sub"));
  fs::create_symlink("a.txt", At("link.txt"));
  ASSERT_EQ(mkfifo(At("pipe.txt").c_str(), 0600), 0);
  HostDos dos;
  Start(dos);

  using V = std::vector<std::string>;
  // Sorted by host name; links and pipes are not in the view.
  EXPECT_EQ(Find(dos, "C:\\*.*", 0x3F),
            (V{"HIDDEN~1.TXT", "SUB", "A.TXT", "B.DAT", "RO.TXT"}));
  EXPECT_EQ(Find(dos, "C:\\*.TXT", 0x27),
            (V{"HIDDEN~1.TXT", "A.TXT", "RO.TXT"}));
  EXPECT_EQ(Find(dos, "c:\\*.txt", 0x00), (V{"A.TXT", "RO.TXT"}));
  EXPECT_EQ(Find(dos, "C:\\S*", 0x10), (V{"SUB"}));
  EXPECT_EQ(Find(dos, "C:\\?.*", 0x21), (V{"A.TXT", "B.DAT"}));
  EXPECT_EQ(Find(dos, "*.dat", 0x20), (V{"B.DAT"}));  // the current directory
  DosError e;
  EXPECT_EQ(Find(dos, "C:\\*.*", 0x08, &e), V{});
  EXPECT_EQ(e, kNoMoreFiles);
  EXPECT_EQ(Find(dos, "C:\\*.ZIP", 0x3F, &e), V{});
  EXPECT_EQ(e, kNoMoreFiles);
  EXPECT_EQ(Find(dos, "C:\\NODIR\\*.*", 0x3F, &e), V{});
  EXPECT_EQ(e, kPathNotFound);
  EXPECT_EQ(Find(dos, "C:\\A.TXT\\*.*", 0x3F, &e), V{});
  EXPECT_EQ(e, kPathNotFound);

  SearchRecord s;
  ASSERT_EQ(dos.FindFirst("C:\\*.*", 0x3F, s), kOk);
  ASSERT_EQ(s.matches.size(), 5u);
  EXPECT_EQ(s.matches[0].attr, kAttrArchive | kAttrHidden);
  EXPECT_EQ(s.matches[1].attr, kAttrDirectory);
  EXPECT_EQ(s.matches[2].attr, kAttrArchive);
  EXPECT_EQ(s.matches[2].size, 3);
  EXPECT_EQ(s.matches[4].attr, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(s.attr, s.matches[0].attr);
}

TEST_F(HostDosTest, LongAndSpacedNamesWorkThroughTheirDosNames) {
  Put("My Report.txt", "report");
  Put("ThisIsALongName.Text", "long");
  fs::create_directory(At("Sub Dir"));
  HostDos dos;
  Start(dos);
  EXPECT_EQ(Find(dos, "C:\\*.*", 0x27),
            (std::vector<std::string>{"MYREPO~1.TXT", "THISIS~1.TEX"}));
  EXPECT_EQ(ReadAll(dos, "c:\\myrepo~1.txt"), "report");
  EXPECT_EQ(ReadAll(dos, "C:\\.\\subdir~1\\..\\THISIS~1.TEX"), "long");
  EXPECT_EQ(dos.Rename("C:\\THISIS~1.TEX", "C:\\SHORT.TXT"), kOk);
  EXPECT_EQ(Get("short.txt"), "long");
  EXPECT_EQ(dos.Delete("C:\\MYREPO~1.TXT"), kOk);
  EXPECT_EQ(HostNames(), (std::set<std::string>{"Sub Dir", "short.txt"}));
  EXPECT_EQ(Find(dos, "C:\\*.*", 0x27),
            (std::vector<std::string>{"SHORT.TXT"}));
}

TEST_F(HostDosTest, ChangesBehindItsBackShowAndNamesHold) {
  Put("My Report.txt", "1");
  int64_t now = 0;
  HostDos dos([&now] { return now; });
  Start(dos);
  EXPECT_EQ(Find(dos, "C:\\MY*.*", 0x27),
            (std::vector<std::string>{"MYREPO~1.TXT"}));
  Put("My Report 0.txt", "0");  // sorts first, in the same group
  // Within the quick answers' window the change is not looked for yet.
  EXPECT_EQ(Find(dos, "C:\\MY*.*", 0x27),
            (std::vector<std::string>{"MYREPO~1.TXT"}));
  // After it, the directory's new time shows the change (set here, as
  // the file system's clock may not have moved since the first look).
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, root_.c_str(), later, 0), 0);
  now += 20'000'000;
  EXPECT_EQ(Find(dos, "C:\\MY*.*", 0x27),
            (std::vector<std::string>{"MYREPO~2.TXT", "MYREPO~1.TXT"}));
  EXPECT_EQ(ReadAll(dos, "C:\\MYREPO~1.TXT"), "1");
  // The next run names the directory afresh.
  HostDos next;
  Start(next);
  EXPECT_EQ(ReadAll(next, "C:\\MYREPO~1.TXT"), "0");
}

TEST_F(HostDosTest, ANewFileBesideTheRunsOwnChangesIsSeenAfterTheWindow) {
  // The run's own changes keep the view without a look at the directory;
  // somebody else's change after them still shows at the next look.
  Put("a.txt", "a");
  Put("b.txt", "b");
  int64_t now = 0;
  HostDos dos([&now] { return now; });
  Start(dos);
  EXPECT_EQ(Find(dos, "C:\\*.*", 0x27),
            (std::vector<std::string>{"A.TXT", "B.TXT"}));
  for (int step = 0; step < 3; ++step) {
    now += PathResolver::kRecheckNs / 4;  // changes a look apart and not
    Handle h = 0;
    ASSERT_EQ(dos.CreateNew("C:\\OWN" + std::to_string(step) + ".TXT", h), kOk);
    ASSERT_EQ(dos.Close(h), kOk);
  }
  ASSERT_EQ(dos.Delete("C:\\A.TXT"), kOk);
  Put("new.txt", "n");
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, root_.c_str(), later, 0), 0);
  now += PathResolver::kRecheckNs;
  std::vector<std::string> found = Find(dos, "C:\\*.*", 0x27);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"B.TXT", "NEW.TXT", "OWN0.TXT",
                                             "OWN1.TXT", "OWN2.TXT"}));
}

TEST_F(HostDosTest, AnotherProgramsNewFileIsSeenWithinTheRecheckTime) {
  // The machine's own clock: whatever it reads, no look at a directory is
  // trusted for longer than the recheck time.
  HostDos dos;
  Start(dos);
  Handle h = 0;
  EXPECT_EQ(dos.Open("C:\\NEW.TXT", 0, h), kFileNotFound);
  Put("new.txt", "n");
  struct timespec wait = {0, PathResolver::kRecheckNs + 1'000'000};
  nanosleep(&wait, nullptr);
  ASSERT_EQ(dos.Open("C:\\NEW.TXT", 0, h), kOk);
  EXPECT_EQ(dos.Close(h), kOk);
}

TEST_F(HostDosTest, ABigDirectoryNamesEachEntryAsItsWholeListingWould) {
  // Enough entries that the directory is read whole only for a search.
  fs::create_directories(At("big/sub"));
  // Of "Read.me" and "rEAD.ME" the first sorts first: its first letter.
  std::vector<std::string> hosts = {"sub",     "small.txt",      "SMALL.TXT",
                                    "rEAD.ME", "Read.me",        "notes.txt",
                                    "README",  "Long name.text", "f1.txt"};
  for (size_t i = 1; i < hosts.size(); ++i) Put("big/" + hosts[i], "x");
  for (int i = 0; i < 4000; ++i) {
    Put(std::string("big/f").append(std::to_string(i)) + ".dat", "");
  }
  std::vector<std::string> all = hosts;
  for (int i = 0; i < 4000; ++i) {
    all.push_back(std::string("f").append(std::to_string(i)) + ".dat");
  }
  std::vector<std::string> dos_names = DosNamesOf(all);
  for (size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(hosts[i]);
    HostDos dos;  // each name learnt first, in a run of its own
    Start(dos);
    EXPECT_EQ(dos.ToDosArgument("big/" + hosts[i]), "C:\\BIG\\" + dos_names[i]);
    Handle h = 0;
    EXPECT_EQ(dos.Open("C:\\BIG\\" + dos_names[i], 0, h),
              hosts[i] == "sub" ? kAccessDenied : kOk);
    if (h != 0) {
      EXPECT_EQ(dos.Close(h), kOk);
    }
    std::vector<std::string> found = Find(dos, "C:\\BIG\\S*.*", 0x37);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"SMALL.TXT", "SMALL~1.TXT",
                                               "SUB"}));
  }
  // A name learnt one at a time still sees a change behind its back.
  int64_t now = 0;
  HostDos dos([&now] { return now; });
  Start(dos);
  EXPECT_EQ(dos.ToDosArgument("big/notes.txt"), "C:\\BIG\\NOTES.TXT");
  ASSERT_EQ(unlink(At("big/notes.txt").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", At("big/notes.txt").c_str()), 0);
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, At("big").c_str(), later, 0), 0);
  now += 20'000'000;
  Handle h = 0;
  EXPECT_EQ(dos.Open("C:\\BIG\\NOTES.TXT", 0, h), kFileNotFound);
  Handle out = 0;
  EXPECT_EQ(dos.CreateNew("C:\\BIG\\NEW.TXT", out), kOk);
  EXPECT_EQ(dos.Close(out), kOk);
  EXPECT_EQ(Find(dos, "C:\\BIG\\N*.*", 0x27),
            (std::vector<std::string>{"NEW.TXT"}));
}

TEST_F(HostDosTest, ANumberFreedBehindItsBackServesTheNextOfAnyGroup) {
  // ABCDE~10.TXT is the tenth of ABCDEX's, ABCDEY's tenth takes the next.
  for (char g : {'x', 'y'})
    for (int i = 0; i < 10; ++i)
      Put(std::string("abcde") + g + " " + std::to_string(i) + ".txt", "");
  int64_t now = 0;
  HostDos dos([&now] { return now; });
  Start(dos);
  ASSERT_EQ(dos.ToDosArgument("abcdex 9.txt"), "C:\\ABCDE~10.TXT");
  ASSERT_EQ(dos.ToDosArgument("abcdey 9.txt"), "C:\\ABCDE~11.TXT");
  ASSERT_EQ(unlink(At("abcdex 9.txt").c_str()), 0);
  Put("abcdey a.txt", "");
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, root_.c_str(), later, 0), 0);
  now += 20'000'000;
  EXPECT_EQ(dos.ToDosArgument("abcdey a.txt"), "C:\\ABCDE~10.TXT");
  EXPECT_EQ(dos.ToDosArgument("abcdey 9.txt"), "C:\\ABCDE~11.TXT");
}

#if defined(__linux__) && defined(SYS_faccessat2)
TEST_F(HostDosTest, ABigDirectoryFindsANameWhereTheCheapQuestionIsRefused) {
  // Sandboxes that do not know a system call may refuse it with EPERM
  // rather than ENOSYS (the C library then has no fallback): a name asked
  // one spelling at a time must still be found.
  fs::create_directories(At("big"));
  Put("big/notes.txt", "n");
  for (int i = 0; i < 4000; ++i)
    Put(std::string("big/f").append(std::to_string(i)) + ".dat", "");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sock_filter refuse[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_faccessat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {sizeof refuse / sizeof refuse[0], refuse};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
      _exit(3);
    HostDos dos;
    if (dos.Init("C=" + root_) != "") _exit(4);
    Handle h = 0;
    _exit(dos.Open("C:\\BIG\\NOTES.TXT", 0, h) == kOk ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no system call filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// --- the command line ---

TEST_F(HostDosTest, ArgumentsBecomeDosPaths) {
  fs::create_directories(At("sub dir"));
  Put("sub dir/Some File.txt", "x");
  Put("plain.txt", "p");
  fs::create_symlink("sub dir/Some File.txt", At("link"));
  HostDos dos;
  Start(dos);
  struct Case {
    std::string word;
    std::string dos;
  } cases[] = {
      {"sub dir/Some File.txt", "C:\\SUBDIR~1\\SOMEFI~1.TXT"},
      {root_ + "/sub dir/", "C:\\SUBDIR~1"},
      {"./sub dir/../plain.txt", "C:\\PLAIN.TXT"},
      {"link", "C:\\SUBDIR~1\\SOMEFI~1.TXT"},
      {".", "C:\\"},
      {"sub dir/New File.TXT", "C:\\SUBDIR~1\\NEWFIL~1.TXT"},
      {"*.txt", "C:\\*.txt"},
      {"nodir/x.txt", "C:\\nodir\\x.txt"},
      {"/etc/hostname", ""},                 // outside every drive: refused
      {"c:\\sub\\x.txt", "c:\\sub\\x.txt"},  // DOS paths stay DOS paths
      {"sub dir\\Some File.txt", "C:\\SUBDIR~1\\SOMEFI~1.TXT"},
      {"..\\a.txt", ""},          // as "../a.txt": above every drive
      {"nodir/", "C:\\nodir\\"},  // a directory, as nodir\\ is
      {"plain.txt/", "C:\\plain.txt\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dos.ToDosArgument(c.word), c.dos) << c.word;
}

// --- spellings and modes ---

TEST_F(HostDosTest, InPlaceReplacementKeepsSpellingModeAndOwner) {
  Put("My Notes.txt", "a\r\nb\r\n", 0640);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(At("My Notes.txt").c_str(), 1234, 5678), 0);
  }
  HostDos dos;
  Start(dos);
  Handle in = 0, out = 0;
  ASSERT_EQ(dos.Open("C:\\MYNOTE~1.TXT", 0, in), kOk);
  EXPECT_GE(in, 5);
  ASSERT_EQ(dos.Create("C:\\13453025.$$$", out), kOk);
  EXPECT_NE(out, in);
  EXPECT_EQ(Stat("13453025.$$$").st_mode & 07777, 0600u);  // private meanwhile
  uint32_t moved = 0;
  EXPECT_EQ(dos.Write(out, "a\nb\n", 4, moved), kOk);
  EXPECT_EQ(dos.Close(out), kOk);
  EXPECT_EQ(dos.Close(in), kOk);
  EXPECT_EQ(dos.Delete("C:\\MYNOTE~1.TXT"), kOk);
  EXPECT_EQ(dos.Rename("C:\\13453025.$$$", "C:\\MYNOTE~1.TXT"), kOk);

  EXPECT_EQ(HostNames(), (std::set<std::string>{"My Notes.txt"}));
  EXPECT_EQ(Get("My Notes.txt"), "a\nb\n");
  struct stat st = Stat("My Notes.txt");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(Find(dos, "C:\\*.*", 0x27),
            (std::vector<std::string>{"MYNOTE~1.TXT"}));
}

// One in-place conversion as the program makes it: read, make the
// converted file new, put it in the input's place.
void ConvertInPlace(HostDos& dos, const std::string& name,
                    const std::string& temp, const std::string& converted) {
  Handle in = 0, out = 0;
  ASSERT_EQ(dos.Open(name, 0, in), kOk);
  char buffer[64];
  uint32_t moved = 0;
  ASSERT_EQ(dos.Read(in, buffer, sizeof buffer, moved), kOk);
  ReplacementId id = 0;
  ASSERT_EQ(dos.BeginReplacement(name, in, temp, out, id), kOk);
  ASSERT_EQ(dos.Write(out, converted.data(), uint32_t(converted.size()), moved),
            kOk);
  ASSERT_EQ(dos.Close(out), kOk);
  ASSERT_EQ(dos.Close(in), kOk);
  ASSERT_EQ(dos.CommitReplacement(id), kOk);
}

TEST_F(HostDosTest, ReplacementsHeldBackAreDoneWhenUsedOrAtDiskReset) {
  Put("a.txt", "a\r\n", 0640);
  Put("b.txt", "b\r\n");
  HostDos dos;
  Start(dos);
  ConvertInPlace(dos, "C:\\A.TXT", "C:\\1.$$$", "a\n");
  ConvertInPlace(dos, "C:\\B.TXT", "C:\\1.$$$", "b\n");  // its name free
  // DOS sees each replacement done, whether the disk has it yet or not.
  EXPECT_EQ(Find(dos, "C:\\*.*", 0x27),
            (std::vector<std::string>{"A.TXT", "B.TXT"}));
  Handle h = 0;
  ASSERT_EQ(dos.Open("C:\\B.TXT", 0, h), kOk);
  char buffer[8];
  uint32_t moved = 0;
  ASSERT_EQ(dos.Read(h, buffer, sizeof buffer, moved), kOk);
  EXPECT_EQ(std::string(buffer, moved), "b\n");
  ASSERT_EQ(dos.Close(h), kOk);
  EXPECT_EQ(dos.DiskReset(), kOk);
  EXPECT_EQ(HostNames(), (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(Get("a.txt"), "a\n");
  EXPECT_EQ(Stat("a.txt").st_mode & 07777, 0640u);
  EXPECT_EQ(Get("b.txt"), "b\n");
}

// True when another open of path cannot take an exclusive lock.
bool LockedByAnother(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

// On a disk (held back) and on a RAM disk (at once): the input and the
// text made from it stay locked after their handles close, until the text
// has taken the input's place; the text is never writable by others.
TEST_F(HostDosTest, InputAndItsTextStayLockedUntilTheReplacement) {
  std::vector<std::string> roots = {root_};
  char ram[] = "/dev/shm/zarnel-hostdos-XXXXXX";
  if (fs::is_directory("/dev/shm") && mkdtemp(ram)) roots.push_back(ram);
  for (const std::string& root : roots) {
    std::string in_path = root + "/a.txt", temp_path = root + "/1.$$$";
    std::ofstream(in_path, std::ios::binary) << "a\r\n";
    ASSERT_EQ(chmod(in_path.c_str(), 0666), 0);
    fs::current_path(root);
    HostDos dos;
    ASSERT_EQ(dos.Init("C=" + root), "");
    Handle in = 0, out = 0;
    ASSERT_EQ(dos.Open("C:\\A.TXT", 0, in), kOk);
    ReplacementId id = 0;
    ASSERT_EQ(dos.BeginReplacement("C:\\A.TXT", in, "C:\\1.$$$", out, id),
              kOk);
    uint32_t moved = 0;
    ASSERT_EQ(dos.Write(out, "a\n", 2, moved), kOk);
    ASSERT_EQ(dos.Close(out), kOk);
    ASSERT_EQ(dos.Close(in), kOk);
    struct stat st {};
    ASSERT_EQ(lstat(temp_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u) << root;
    EXPECT_TRUE(LockedByAnother(in_path)) << root;
    EXPECT_TRUE(LockedByAnother(temp_path)) << root;
    ASSERT_EQ(dos.CommitReplacement(id), kOk);
    EXPECT_EQ(dos.DiskReset(), kOk);
    EXPECT_FALSE(LockedByAnother(in_path)) << root;
    ASSERT_EQ(lstat(in_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u) << root;
    EXPECT_EQ(st.st_size, 2) << root;
    EXPECT_FALSE(fs::exists(temp_path)) << root;
  }
  fs::current_path(root_);
  if (roots.size() > 1) fs::remove_all(roots[1]);
}

// The replacement uses the handles' own descriptors until they close: a
// commit while they are still open takes copies, so closing the handles
// afterwards neither drops its locks nor touches what it holds, and a
// handle closed first leaves its descriptor to the replacement.
TEST_F(HostDosTest, ACommitBeforeOrAfterTheHandlesCloseKeepsItsLocks) {
  for (bool close_first : {true, false}) {
    SCOPED_TRACE(close_first ? "closed, then committed" : "committed first");
    Put("a.txt", "a\r\n", 0640);
    Put("b.txt", "b");
    HostDos dos;
    Start(dos);
    Handle in = 0, out = 0;
    ASSERT_EQ(dos.Open("C:\\A.TXT", 0, in), kOk);
    ReplacementId id = 0;
    ASSERT_EQ(dos.BeginReplacement("C:\\A.TXT", in, "C:\\1.$$$", out, id),
              kOk);
    uint32_t moved = 0;
    ASSERT_EQ(dos.Write(out, "a\n", 2, moved), kOk);
    if (close_first) {
      ASSERT_EQ(dos.Close(out), kOk);
      ASSERT_EQ(dos.Close(in), kOk);
      ASSERT_EQ(dos.CommitReplacement(id), kOk);
    } else {
      ASSERT_EQ(dos.CommitReplacement(id), kOk);
      ASSERT_EQ(dos.Close(out), kOk);
      ASSERT_EQ(dos.Close(in), kOk);
    }
    bool held = HostNames().size() > 2;  // on a disk: until the flush
    if (held) {
      EXPECT_TRUE(LockedByAnother(At("a.txt")));
    }
    // A descriptor the run opens now may take a number just freed: it
    // must be a new one, not one the replacement still uses.
    Handle other = 0;
    ASSERT_EQ(dos.Open("C:\\B.TXT", 0, other), kOk);
    EXPECT_EQ(dos.DiskReset(), kOk);
    ASSERT_EQ(dos.Close(other), kOk);
    EXPECT_FALSE(LockedByAnother(At("a.txt")));
    EXPECT_EQ(Get("a.txt"), "a\n");
    EXPECT_EQ(Stat("a.txt").st_mode & 07777, 0640u);
    EXPECT_EQ(HostNames(), (std::set<std::string>{"a.txt", "b.txt"}));
    fs::remove(At("b.txt"));
  }
}

TEST_F(HostDosTest, AHeldBackReplacementKeepsAnInputChangedMeanwhile) {
  Put("a.txt", "a\r\n");
  HostDos dos;
  Start(dos);
  ConvertInPlace(dos, "C:\\A.TXT", "C:\\1.$$$", "a\n");
  if (HostNames().size() == 1) GTEST_SKIP() << "replaced at once here";
  Put("a.txt", "written by another\r\n");
  EXPECT_EQ(dos.DiskReset(), kSharingViolation);
  EXPECT_EQ(Get("a.txt"), "written by another\r\n");
  EXPECT_EQ(HostNames(), (std::set<std::string>{"a.txt"}));
}

TEST_F(HostDosTest, NewNamesTakeSourceTypedOrLowerSpelling) {
  fs::create_directories(At("src"));
  fs::create_directories(At("out"));
  Put("src/My Report.txt", "r", 0604);
  HostDos dos;
  Start(dos);
  // A long typed name gets its alias; the file it makes keeps the typing.
  EXPECT_EQ(dos.ToDosArgument("out/New Name.TXT"), "C:\\OUT\\NEWNAM~1.TXT");

  Handle in = 0;
  ASSERT_EQ(dos.Open("C:\\SRC\\MYREPO~1.TXT", 0, in), kOk);
  WriteNew(dos, "C:\\OUT\\MYREPO~1.TXT", "from source", in);
  WriteNew(dos, "C:\\OUT\\NEWNAM~1.TXT", "typed", in);
  WriteNew(dos, "C:\\OUT\\FRESH.TXT", "fresh", in);
  EXPECT_EQ(dos.Close(in), kOk);

  EXPECT_EQ(
      HostNames("out"),
      (std::set<std::string>{"My Report.txt", "New Name.TXT", "fresh.txt"}));
  EXPECT_EQ(Stat("out/My Report.txt").st_mode & 07777, 0604u);
  EXPECT_EQ(ReadAll(dos, "C:\\OUT\\NEWNAM~1.TXT"), "typed");
}

TEST_F(HostDosTest, NothingBecomesReadableThatWasNot) {
  Put("secret.txt", "s", 0600);
  Put("empty.txt", "", 0644);
  Put("old.txt", "old", 0666);
  HostDos dos;
  Start(dos);
  Handle in = 0;
  ASSERT_EQ(dos.Open("C:\\SECRET.TXT", 0, in), kOk);
  // An existing empty output emptied again: its mode, narrowed.
  WriteNew(dos, "C:\\EMPTY.TXT", "s", in);
  // An output deleted after a yes and made again: its mode, narrowed.
  EXPECT_EQ(dos.Delete("C:\\OLD.TXT"), kOk);
  WriteNew(dos, "C:\\OLD.TXT", "s", in);
  EXPECT_EQ(dos.Close(in), kOk);
  EXPECT_EQ(Stat("empty.txt").st_mode & 0777, 0600u);
  EXPECT_EQ(Stat("old.txt").st_mode & 0777, 0600u);
}

// --- attributes and stamps ---

TEST_F(HostDosTest, ReadOnlyRefusedEvenForRoot) {
  Put("ro.txt", "keep", 0444);
  HostDos dos;
  Start(dos);
  Handle h = 0;
  EXPECT_EQ(dos.Delete("C:\\RO.TXT"), kAccessDenied);
  EXPECT_EQ(dos.Rename("C:\\RO.TXT", "C:\\X.TXT"), kAccessDenied);
  EXPECT_EQ(dos.Create("C:\\RO.TXT", h), kAccessDenied);
  EXPECT_EQ(dos.Open("C:\\RO.TXT", 2, h), kAccessDenied);
  EXPECT_EQ(ReadAll(dos, "C:\\RO.TXT"), "keep");
  EXPECT_EQ(HostNames(), (std::set<std::string>{"ro.txt"}));
}

TEST_F(HostDosTest, CarriedStampKeepsNanoseconds) {
  Put("src.txt", "s");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000001, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, At("src.txt").c_str(), times, 0), 0);
  HostDos dos;
  Start(dos);
  Handle h = 0;
  uint32_t stamp = 0;
  ASSERT_EQ(dos.Open("C:\\SRC.TXT", 0, h), kOk);
  ASSERT_EQ(dos.GetStamp(h, stamp), kOk);
  EXPECT_EQ(dos.Close(h), kOk);
  WriteNew(dos, "C:\\DST.TXT", "d");
  ASSERT_EQ(dos.Open("C:\\DST.TXT", 0, h), kOk);
  EXPECT_EQ(dos.SetStamp(h, stamp), kOk);
  EXPECT_EQ(dos.Close(h), kOk);
  EXPECT_EQ(Stat("dst.txt").st_mtim.tv_sec, 1700000001);
  EXPECT_EQ(Stat("dst.txt").st_mtim.tv_nsec, 123456789);

  // The packed form in local time: hour << 11 | min << 5 | sec / 2 and
  // (year - 1980) << 9 | month << 5 | day.
  time_t t = 1700000001;
  struct tm tm;
  localtime_r(&t, &tm);
  uint32_t want = uint32_t(tm.tm_year - 80) << 25 |
                  uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 |
                  uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 |
                  uint32_t(tm.tm_sec / 2);
  EXPECT_EQ(stamp, want);

  // A stamp no file gave: that time, whole seconds.
  uint32_t other = stamp + (1 << 16);  // the next day
  ASSERT_EQ(dos.Open("C:\\DST.TXT", 0, h), kOk);
  EXPECT_EQ(dos.SetStamp(h, other), kOk);
  uint32_t back = 0;
  EXPECT_EQ(dos.GetStamp(h, back), kOk);
  EXPECT_EQ(dos.Close(h), kOk);
  EXPECT_EQ(back, other);
  EXPECT_EQ(Stat("dst.txt").st_mtim.tv_nsec, 0);
}

TEST_F(HostDosTest, StampsAreClampedTo1980Through2107) {
  Put("old.txt", "o");
  Put("far.txt", "f");
  struct timespec old_t[2] = {{0, UTIME_OMIT}, {86400 * 365, 0}};  // 1971
  struct timespec far_t[2] = {{0, UTIME_OMIT},
                              {int64_t{5000000000}, 0}};  // 2128
  ASSERT_EQ(utimensat(AT_FDCWD, At("old.txt").c_str(), old_t, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, At("far.txt").c_str(), far_t, 0), 0);
  HostDos dos;
  Start(dos);
  Handle h = 0;
  uint32_t stamp = 0;
  ASSERT_EQ(dos.Open("C:\\OLD.TXT", 0, h), kOk);
  EXPECT_EQ(dos.GetStamp(h, stamp), kOk);
  EXPECT_EQ(stamp, uint32_t{(1 << 5) | 1} << 16);  // 1980-01-01 00:00:00
  dos.Close(h);
  ASSERT_EQ(dos.Open("C:\\FAR.TXT", 0, h), kOk);
  EXPECT_EQ(dos.GetStamp(h, stamp), kOk);
  EXPECT_EQ(stamp >> 25, 127u);  // 2107
  dos.Close(h);
}

// --- devices ---

TEST_F(HostDosTest, DevicesInEveryExistingDirectory) {
  fs::create_directories(At("c/sub"));
  fs::create_directories(At("d"));
  Put("c/file.txt", "f");
  fs::current_path(At("c"));
  HostDos dos;
  ASSERT_EQ(dos.Init("C=" + root_ + "/c,D=" + root_ + "/d"), "");
  Handle h = 0;
  uint16_t info = 0;
  for (const char* nul : {"C:\\NUL", "c:\\sub\\nul.txt", "NUL", "C:nul"}) {
    ASSERT_EQ(dos.Open(nul, 0, h), kOk) << nul;
    EXPECT_EQ(dos.DeviceInfo(h, info), kOk);
    EXPECT_EQ(info, 0x8084);
    uint32_t moved = 1;
    char c;
    EXPECT_EQ(dos.Read(h, &c, 1, moved), kOk);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(dos.Close(h), kOk);
  }
  ASSERT_EQ(dos.Open("D:\\NUL", 1, h), kOk);  // NUL tells a drive exists
  EXPECT_EQ(dos.Close(h), kOk);
  EXPECT_EQ(dos.Open("E:\\NUL", 0, h), kPathNotFound);
  EXPECT_EQ(dos.Rename("C:\\FILE.TXT", "D:\\FILE.TXT"), 17);
  EXPECT_EQ(dos.Open("C:\\NODIR\\NUL", 0, h), kPathNotFound);
  EXPECT_EQ(dos.Open("C:\\PRN", 1, h), kNotReady);
  EXPECT_EQ(dos.Open("C:\\com1.dat", 0, h), kNotReady);
  EXPECT_EQ(dos.Delete("C:\\NUL"), kAccessDenied);

  ASSERT_EQ(dos.Open("C:\\FILE.TXT", 0, h), kOk);
  EXPECT_EQ(dos.DeviceInfo(h, info), kOk);
  EXPECT_EQ(info & 0x80, 0);
  EXPECT_EQ(info & 0x3F, 2);  // drive C:
  EXPECT_EQ(dos.Close(h), kOk);
}

// --- errors ---

TEST_F(HostDosTest, RealFailuresGiveDosErrors) {
  fs::create_directory(At("dir"));
  Put("file.txt", "f");
  HostDos dos;
  Start(dos);
  Handle h = 0;
  EXPECT_EQ(dos.Open("C:\\MISSING.TXT", 0, h), kFileNotFound);
  EXPECT_EQ(dos.Open("C:\\NODIR\\FILE.TXT", 0, h), kPathNotFound);
  EXPECT_EQ(dos.Open("C:\\FILE.TXT\\X", 0, h), kPathNotFound);
  EXPECT_EQ(dos.Open("C:\\DIR", 0, h), kAccessDenied);
  EXPECT_EQ(dos.Create("C:\\DIR", h), kAccessDenied);
  EXPECT_EQ(dos.Create("C:\\NODIR\\NEW.TXT", h), kPathNotFound);
  EXPECT_EQ(dos.Delete("C:\\MISSING.TXT"), kFileNotFound);
  EXPECT_EQ(dos.Delete("C:\\DIR"), kAccessDenied);
  EXPECT_EQ(dos.Rename("C:\\FILE.TXT", "C:\\DIR"), kAccessDenied);
  EXPECT_EQ(dos.Rename("C:\\FILE.TXT", "D:\\FILE.TXT"), kPathNotFound);
  EXPECT_EQ(dos.Open("C:\\FILE.TXT", 3, h), 12);
  EXPECT_EQ(dos.Close(4), kInvalidHandle);
  EXPECT_EQ(dos.Close(77), kInvalidHandle);

  ASSERT_EQ(dos.Open("C:\\FILE.TXT", 0, h), kOk);
  uint32_t moved = 0;
  EXPECT_EQ(dos.Write(h, "x", 1, moved), kAccessDenied);
  EXPECT_EQ(dos.Close(h), kOk);
  EXPECT_EQ(dos.Read(h, nullptr, 0, moved), kInvalidHandle);  // closed

  // DOS's handle table is small: so is ours.
  std::vector<Handle> open;
  DosError e = kOk;
  while (e == kOk && open.size() < 100) {
    e = dos.Open("C:\\FILE.TXT", 0, h);
    if (e == kOk) open.push_back(h);
  }
  EXPECT_EQ(e, kTooManyOpenFiles);
  EXPECT_EQ(open.size(), 20u);
  for (Handle o : open) dos.Close(o);
}

TEST_F(HostDosTest, FileSizeLimitIsAShortWrite) {
  HostDos dos;
  Start(dos);
  Handle h = 0;
  ASSERT_EQ(dos.Create("C:\\BIG.TXT", h), kOk);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string text(4096, 'x');
  uint32_t moved = 0;
  DosError e = dos.Write(h, text.data(), uint32_t(text.size()), moved);
  uint32_t again = 1;
  DosError e2 = dos.Write(h, text.data(), 10, again);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(e, kOk);
  EXPECT_EQ(moved, 1000u);
  EXPECT_EQ(e2, kOk);
  EXPECT_EQ(again, 0u);
  int64_t size = 0;
  EXPECT_EQ(dos.FileSize(h, size), kOk);
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(dos.Close(h), kOk);
}

TEST(DosErrorOfTest, ErrnoTable) {
  struct Case {
    int err;
    DosError dos;
  } cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},
      {EMFILE, 4},  {ENFILE, 4},  {EACCES, 5},       {EPERM, 5},
      {EISDIR, 5},  {EBUSY, 5},   {ENOSPC, 101},     {EDQUOT, 101},
      {EFBIG, 101}, {EROFS, 150}, {ENXIO, 152},      {ENODEV, 152},
      {EIO, 160},   {EXDEV, 17},
  };
  for (const auto& c : cases) EXPECT_EQ(DosErrorOf(c.err), c.dos) << c.err;
}

TEST(LocalTimeTest, GivesWhatTheSystemGivesForEachSecondAskedInTurn) {
  // More seconds than it keeps, each asked again after others.
  const time_t times[] = {1700000000, 1700000001, 1700000000, 951782400,
                          1700000001, 0,          951782400,  1700000000};
  for (time_t t : times) {
    struct tm want {};
    struct tm got {};
    ASSERT_NE(localtime_r(&t, &want), nullptr);
    ASSERT_TRUE(LocalTime(t, got));
    EXPECT_EQ(std::vector<int>({got.tm_year, got.tm_mon, got.tm_mday,
                                got.tm_hour, got.tm_min, got.tm_sec}),
              std::vector<int>({want.tm_year, want.tm_mon, want.tm_mday,
                                want.tm_hour, want.tm_min, want.tm_sec}))
        << t;
  }
}

TEST_F(HostDosTest, TheLastFailureIsToldInHostTerms) {
  Put("ro.txt", "x", 0444);
  HostDos dos;
  Start(dos);
  Handle h = 0;
  EXPECT_EQ(dos.Open("C:\\MISSING.TXT", 0, h), kFileNotFound);
  EXPECT_EQ(dos.HostReason(kFileNotFound),
            At("missing.txt") + ": No such file or directory");
  EXPECT_EQ(dos.HostReason(kAccessDenied), "");  // not the failure told
  // The machine's own refusal (no write bit at all, root included) says so.
  EXPECT_EQ(dos.Delete("C:\\RO.TXT"), kAccessDenied);
  EXPECT_EQ(dos.HostReason(kAccessDenied),
            At("ro.txt") + ": Read-only file (no write permission at all)");
  // The next file call forgets it; a standard handle's call (the write-out
  // of standard output on the way out) does not.
  uint32_t moved = 0;
  dos.Write(1, "x", 1, moved);
  EXPECT_NE(dos.HostReason(kAccessDenied), "");
  ASSERT_EQ(dos.Open("C:\\RO.TXT", 0, h), kOk);
  EXPECT_EQ(dos.HostReason(kAccessDenied), "");
  // A failure on an open handle names the file it has open.
  EXPECT_EQ(dos.Write(h, "x", 1, moved), kAccessDenied);
  EXPECT_EQ(dos.HostReason(kAccessDenied),
            At("ro.txt") + ": Permission denied");
  EXPECT_EQ(dos.Close(h), kOk);
}

TEST_F(HostDosTest, HostNameOnlyWhereAnAliasStands) {
  fs::create_directory(At("My Docs"));
  Put("My Docs/orders list.java", "x");
  Put("plain.txt", "y");
  Put("ab~1.txt", "z");
  HostDos dos;
  Start(dos);
  EXPECT_EQ(dos.HostName("C:\\MYDOCS~1\\ORDERS~1.JAV"),
            At("My Docs/orders list.java"));
  EXPECT_EQ(dos.HostName("C:\\MYDOCS~1\\*.MD"), At("My Docs/*.MD"));
  EXPECT_EQ(dos.HostName("C:\\PLAIN.TXT"), "");
  EXPECT_EQ(dos.HostName("C:\\AB~1.TXT"), "");  // its own name
  EXPECT_EQ(dos.HostName("C:\\NOWHERE~1\\A.TXT"), "");
}

#if defined(__linux__)
// The threads of this process, by their ids.
std::set<std::string> Tasks() {
  std::set<std::string> tids;
  for (const auto& e : fs::directory_iterator("/proc/self/task"))
    tids.insert(e.path().filename().string());
  return tids;
}

// Signals go to the thread the run expects them on: the workers of --jobs
// start with every one blocked, as the other helper threads do.
TEST_F(HostDosTest, JobsWorkersLeaveEverySignalToTheRunsThread) {
  HostDos dos;
  Start(dos);
  PureConversion pure;
  pure.classify = [](const char*, size_t) {
    return PureConversion::Kind::kOrdinary;
  };
  pure.convert = [](const char*, size_t, char*) { return size_t(0); };
  const std::set<std::string> before = Tasks();
  std::unique_ptr<AheadConversions> ahead = dos.ConvertAhead(pure, 4);
  int workers = 0;
  for (const std::string& tid : Tasks()) {
    if (before.count(tid)) continue;
    ++workers;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    unsigned long long blocked = 0;
    while (std::getline(status, line))
      if (line.rfind("SigBlk:", 0) == 0)
        blocked = std::stoull(line.substr(7), nullptr, 16);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGWINCH})
      EXPECT_TRUE(blocked & (1ull << (sig - 1))) << "thread " << tid
                                                 << ", signal " << sig;
  }
  EXPECT_GE(workers, 4);  // and any a sanitizer starts
  // The run's own thread still takes them.
  sigset_t mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
  EXPECT_FALSE(sigismember(&mask, SIGINT));
}
#endif

}  // namespace
}  // namespace zarnel::platform::host
