// What another program does to a file in the last moment before its
// exchange, and right after it: the run stops itself there
// (ZARNEL_TEST_PAUSE), the change is made, the run goes on. A change of
// mode, owner or attributes is kept by the converted file and reported; a
// change of its text undoes the exchange; what cannot be carried over
// undoes it too, with error 5.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

constexpr int kNobody = 65534;
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kExt4Magic = 0xEF53;

struct Place {
  const char* what;
  const char* parent;
  long magic;
};

// Where the test runs: a RAM disk (replaced at once) and a disk (held
// back for a flush), skipped where the machine has no such place.
const Place kPlaces[] = {{"tmpfs", "/dev/shm", kTmpfsMagic},
                         {"ext4", "/var/tmp", kExt4Magic}};

bool PlaceIs(const Place& p) {
  struct statfs fs;
  return statfs(p.parent, &fs) == 0 && long(fs.f_type) == p.magic;
}

struct Form {
  const char* what;
  std::vector<std::string> args;  // the files follow
};

const Form kForms[] = {
    {"DOS form", {"/cr"}},
    {"in place", {"--in-place", "/cr"}},
    {"jobs", {"--in-place", "--jobs=4", "/cr"}},
};

const char kText[] = "one\r\ntwo\r\n";
const char kConverted[] = "one\ntwo\n";

struct Harm {
  const char* what;
  std::function<void(const std::string& file)> make;
  bool root_only;  // a change only root may make to nobody's file
};

std::string Attribute(const std::string& path, const char* name) {
  char value[4096];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n >= 0 ? std::string(value, size_t(n)) : "";
}

bool HaveAclTools() {
  static const bool have = std::system(
      "command -v setfacl >/dev/null && command -v getfacl >/dev/null") == 0;
  return have;
}

std::string Acl(const std::string& path) {
  return Attribute(path, "system.posix_acl_access");
}

struct Outcome {
  RunResult run;
  std::string text;
  struct stat st {};
  // The mode of the name's file at every stop after the harm.
  std::vector<mode_t> modes_seen;
};

// One run over a.txt (and b.txt with --jobs, so that the workers take
// it), as uid, stopped at point#1, harmed there; then stopped at every
// later point so that the name's mode can be watched.
Outcome RunHarmed(const std::string& dir, const Form& form, int uid,
                  const char* point, const std::function<void()>& harm) {
  RunOptions o;
  o.args = form.args;
  o.args.push_back("a.txt");
  if (form.args.size() > 2) o.args.push_back("b.txt");
  o.cwd = dir;
  o.stdin_from_devnull = true;
  o.run_as_uid = uid;
  o.run_as_gid = uid;
  Outcome out;
  std::string a = dir + "/a.txt";
  o.env = {{"ZARNEL_DRIVES", "C=" + dir},
           {"ZARNEL_TEST_PAUSE",
            std::string(point) + "#1,after-exchange,after-recheck"}};
  bool harmed = false;
  o.at_pause = [&](int) {
    if (!harmed) {
      harm();
      harmed = true;
      return;
    }
    struct stat st;
    if (stat(a.c_str(), &st) == 0) out.modes_seen.push_back(st.st_mode & 07777);
  };
  out.run = RunZarnel(o);
  out.text = ReadAll(a);
  stat(a.c_str(), &out.st);
  return out;
}

// Nothing of the run is left beside the files.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != "a.txt" && n != "b.txt")
      names.push_back(n);
  }
  if (d) closedir(d);
  return names;
}

class LastMomentTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a neighbour";
    uid_ = GetParam() == 0 ? 0 : kNobody;
  }
  // A directory the runner may write in, with a.txt (and b.txt) of the
  // runner's own.
  std::string Prepare(const TempDir& top, mode_t mode = 0644) {
    chmod(top.path().c_str(), 0755);
    std::string dir = top.path() + "/d";
    mkdir(dir.c_str(), 0755);
    for (const char* name : {"a.txt", "b.txt"}) {
      std::string f = top.Write(std::string("d/") + name, kText, int(mode));
      chmod(f.c_str(), mode);
      EXPECT_EQ(chown(f.c_str(), uid_t(uid_), gid_t(uid_)), 0);
    }
    EXPECT_EQ(chown(dir.c_str(), uid_t(uid_), gid_t(uid_)), 0);
    return dir;
  }
  bool CannotRun(const RunResult& r) {
    return r.exit_code == 127 || r.exit_code == 120;
  }
  int uid_ = 0;
};

// A change of metadata at the very moment before the exchange (and right
// after it, before the look that follows) is the user's: the converted
// file takes it, and the run says so.
TEST_P(LastMomentTest, AChangeOfMetadataIsKeptAndReported) {
  const Harm harms[] = {
      {"chmod 600", [](const std::string& f) { chmod(f.c_str(), 0600); },
       false},
      {"chmod 640", [](const std::string& f) { chmod(f.c_str(), 0640); },
       false},
      {"chown", [](const std::string& f) {
         ASSERT_EQ(chown(f.c_str(), kNobody, kNobody), 0);
       },
       true},
      {"setfattr",
       [](const std::string& f) {
         ASSERT_EQ(setxattr(f.c_str(), "user.note", "kept", 4, 0), 0);
       },
       false},
      {"setfacl u:nobody:---",
       [](const std::string& f) {
         ASSERT_EQ(std::system(("setfacl -m u:nobody:--- " + f).c_str()), 0);
       },
       false},
  };
  for (const Place& place : kPlaces) {
    if (!PlaceIs(place)) continue;
    for (const char* point : {"before-exchange", "after-exchange"}) {
      for (const Form& form : kForms) {
        for (const Harm& h : harms) {
          if (h.root_only && uid_ != 0) continue;
          if (std::strncmp(h.what, "setfacl", 7) == 0 && !HaveAclTools())
            continue;
          SCOPED_TRACE(std::string(place.what) + ", " + point + ", " +
                       form.what + ", " + h.what);
          TempDir top(place.parent);
          std::string dir = Prepare(top);
          std::string a = dir + "/a.txt";
          // What the harm leaves on a file, to compare with.
          std::string probe = top.Write("probe", kText, 0644);
          ASSERT_EQ(chown(probe.c_str(), uid_t(uid_), gid_t(uid_)), 0);
          h.make(probe);
          struct stat want;
          ASSERT_EQ(stat(probe.c_str(), &want), 0);
          // Both files: with --jobs either may come first.
          Outcome out = RunHarmed(dir, form, uid_, point, [&] {
            h.make(a);
            h.make(dir + "/b.txt");
          });
          if (CannotRun(out.run)) GTEST_SKIP() << "nobody cannot run it here";
          EXPECT_EQ(out.run.exit_code, 0) << out.run.err;
          EXPECT_EQ(out.text, kConverted);
          EXPECT_EQ(out.st.st_mode & 07777, want.st_mode & 07777);
          EXPECT_EQ(out.st.st_uid, want.st_uid);
          EXPECT_EQ(out.st.st_gid, want.st_gid);
          EXPECT_EQ(Attribute(a, "user.note"), Attribute(probe, "user.note"));
          if (std::strcmp(point, "before-exchange") == 0) {
            EXPECT_EQ(Acl(a), Acl(probe));
          } else {
            // By name right after the exchange the change meets the new
            // file as the run holds it (its owner's only): an entry added
            // stays, whatever the mask it left.
            EXPECT_EQ(Acl(a).empty(), Acl(probe).empty());
          }
          EXPECT_NE(out.run.err.find("changed by another program"),
                    std::string::npos)
              << out.run.err;
          EXPECT_TRUE(Leftovers(dir).empty());
          // Made private at the last moment, never readable by others
          // again, not even for a moment.
          if (std::strcmp(h.what, "chmod 600") == 0) {
            for (mode_t m : out.modes_seen) EXPECT_EQ(m & 077, 0u) << m;
          }
        }
      }
    }
  }
}

// A change of the text in that moment (the same size, its time put back,
// as an editor's undo may leave it) undoes the exchange: the neighbour's
// text stays, never converted from the text read before it. Before the
// exchange it is made by name; right after it, through a descriptor the
// neighbour opened before (by name it would meet the new file).
TEST_P(LastMomentTest, ARewriteWithItsTimePutBackIsKept) {
  const std::string rewrite = "ONE\r\nTWO\r\n";
  auto rewrite_fd = [&](int fd) {
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    ASSERT_EQ(pwrite(fd, rewrite.data(), rewrite.size(), 0),
              ssize_t(rewrite.size()));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
  };
  for (const Place& place : kPlaces) {
    if (!PlaceIs(place)) continue;
    for (bool after : {false, true}) {
      for (const Form& form : kForms) {
        SCOPED_TRACE(std::string(place.what) + ", " +
                     (after ? "after" : "before") + " the exchange, " +
                     form.what);
        TempDir top(place.parent);
        std::string dir = Prepare(top);
        std::string a = dir + "/a.txt";
        RunOptions o;
        o.args = form.args;
        o.args.push_back("a.txt");
        if (form.args.size() > 2) o.args.push_back("b.txt");
        o.cwd = dir;
        o.stdin_from_devnull = true;
        o.run_as_uid = o.run_as_gid = uid_;
        o.env = {{"ZARNEL_DRIVES", "C=" + dir},
                 {"ZARNEL_TEST_PAUSE", "before-exchange#1,after-exchange#1"}};
        int fds[2] = {-1, -1};
        o.at_pause = [&](int stop) {
          if (stop == 0) {
            for (int i = 0; i < 2; ++i) {
              fds[i] = open((dir + (i ? "/b.txt" : "/a.txt")).c_str(), O_RDWR);
              ASSERT_GE(fds[i], 0);
              if (!after) rewrite_fd(fds[i]);
            }
          } else if (after) {
            for (int fd : fds) rewrite_fd(fd);
          }
        };
        RunResult r = RunZarnel(o);
        for (int fd : fds) close(fd);
        if (CannotRun(r)) GTEST_SKIP() << "nobody cannot run it here";
        std::string text = ReadAll(a);
        // The DOS form stops on it (32); the Unix form's conversions ahead
        // leave it to the ordinary way, which converts the text as it is
        // now.
        if (form.args[0] == "--in-place") {
          EXPECT_TRUE(text == rewrite || text == "ONE\nTWO\n") << text;
        } else {
          EXPECT_EQ(r.exit_code, 32) << r.err;
          EXPECT_EQ(text, rewrite);
          EXPECT_NE(r.err.find("Changed by another program"),
                    std::string::npos)
              << r.err;
        }
        EXPECT_TRUE(Leftovers(dir).empty());
      }
    }
  }
}

// By name right after the exchange a change meets the converted file: it
// is the neighbour's latest and stays, whatever the look after finds.
TEST_P(LastMomentTest, AChangeOfTheNewFileByNameStays) {
  for (const Place& place : kPlaces) {
    if (!PlaceIs(place)) continue;
    // (With --jobs the first exchange may be b.txt's, and a.txt harmed
    // before its own.)
    for (const Form& form : {kForms[0], kForms[1]}) {
      SCOPED_TRACE(std::string(place.what) + ", " + form.what);
      TempDir top(place.parent);
      std::string dir = Prepare(top);
      std::string a = dir + "/a.txt";
      Outcome out = RunHarmed(dir, form, uid_, "after-exchange", [&] {
        for (const char* name : {"/a.txt", "/b.txt"}) {
          std::string f = dir + name;
          ASSERT_EQ(chmod(f.c_str(), 0444), 0);
          int fd = open(f.c_str(), O_WRONLY | O_APPEND);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(write(fd, "3\n", 2), 2);
          close(fd);
        }
      });
      if (CannotRun(out.run)) GTEST_SKIP() << "nobody cannot run it here";
      EXPECT_EQ(out.run.exit_code, 0) << out.run.err;
      EXPECT_EQ(out.text, std::string(kConverted) + "3\n");
      EXPECT_EQ(out.st.st_mode & 07777, 0444u);
      EXPECT_TRUE(Leftovers(dir).empty());
    }
  }
}

// As nobody, a file that root gave to root at that moment: nobody cannot
// give the converted file that owner, so the exchange is undone and the
// file stays as root left it, with error 5; a file made read-only then is
// refused as one read-only before.
TEST_P(LastMomentTest, WhatCannotBeCarriedOverUndoesTheExchange) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> harm;
    bool nobody_only;
  };
  const Case cases[] = {
      {"given to root",
       [](const std::string& f) { ASSERT_EQ(chown(f.c_str(), 0, 0), 0); },
       true},
      {"made read-only", [](const std::string& f) { chmod(f.c_str(), 0444); },
       false},
  };
  for (const Place& place : kPlaces) {
    if (!PlaceIs(place)) continue;
    for (const char* point : {"before-exchange"}) {
      for (const Form& form : kForms) {
        for (const Case& c : cases) {
          if (c.nobody_only && uid_ == 0) continue;
          SCOPED_TRACE(std::string(place.what) + ", " + point + ", " +
                       form.what + ", " + c.what);
          TempDir top(place.parent);
          std::string dir = Prepare(top);
          std::string a = dir + "/a.txt";
          Outcome out = RunHarmed(dir, form, uid_, point, [&] {
            c.harm(a);
            c.harm(dir + "/b.txt");
          });
          if (CannotRun(out.run)) GTEST_SKIP() << "nobody cannot run it here";
          EXPECT_EQ(out.run.exit_code, 5) << out.run.err;
          EXPECT_EQ(out.text, kText);
          struct stat st;
          ASSERT_EQ(stat(a.c_str(), &st), 0);
          if (c.nobody_only) {
            EXPECT_EQ(st.st_uid, 0u);
          }
          // The Unix form's conversion ahead is undone; the ordinary way
          // then refuses the file as any it cannot give its owner, which
          // keeps the converted text under the run's temporary name.
          for (const std::string& left : Leftovers(dir)) {
            EXPECT_EQ(form.args[0], "--in-place") << left;
            EXPECT_LT(left.size(), 14u) << left;  // not a set-aside name
            struct stat ls;
            ASSERT_EQ(stat((dir + "/" + left).c_str(), &ls), 0);
            EXPECT_EQ(ls.st_mode & 07077, 0u) << left;
          }
        }
      }
    }
  }
}

// An immutable or append-only input is refused by the exchange itself:
// error 5, the input as it was, and nothing of the run beside it.
TEST_P(LastMomentTest, AnImmutableOrAppendOnlyInputLeavesNothingBeside) {
  if (std::system("command -v chattr >/dev/null") != 0)
    GTEST_SKIP() << "needs chattr (package e2fsprogs)";
  for (const Place& place : kPlaces) {
    if (!PlaceIs(place)) continue;
    for (const char* flag : {"+i", "+a"}) {
      for (const Form& form : kForms) {
        SCOPED_TRACE(std::string(place.what) + ", chattr " + flag + ", " +
                     form.what);
        TempDir top(place.parent);
        std::string dir = Prepare(top);
        std::string a = dir + "/a.txt", b = dir + "/b.txt";
        std::string set = std::string("chattr ") + flag + " " + a + " " + b;
        if (std::system((set + " 2>/dev/null").c_str()) != 0)
          GTEST_SKIP() << "no such flag on " << place.what;
        RunOptions o;
        o.args = form.args;
        o.args.push_back("a.txt");
        o.args.push_back("b.txt");
        if (form.args[0] != "--in-place") o.args = {"a.txt", "/cr"};
        o.cwd = dir;
        o.stdin_from_devnull = true;
        o.run_as_uid = o.run_as_gid = uid_;
        o.env = {{"ZARNEL_DRIVES", "C=" + dir}};
        RunResult r = RunZarnel(o);
        std::string unset = set;
        unset[7] = '-';
        EXPECT_EQ(std::system(unset.c_str()), 0);
        if (CannotRun(r)) GTEST_SKIP() << "nobody cannot run it here";
        EXPECT_EQ(r.exit_code, 5) << r.err;
        EXPECT_EQ(ReadAll(a), kText);
        EXPECT_TRUE(Leftovers(dir).empty());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AsRootAndNobody, LastMomentTest,
                         ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 0 ? "root"
                                                           : "nobody");
                         });

}  // namespace
}  // namespace zarnel::e2e
