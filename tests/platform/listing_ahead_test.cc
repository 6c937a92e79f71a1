#include "platform/host/listing_ahead.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <thread>

#include "platform/host/dos_view.h"

namespace zarnel::platform::host {
namespace {

namespace fs = std::filesystem;

std::string MakeRoot() {
  char tmpl[] = "/tmp/zarnel-ahead-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  char real[PATH_MAX];
  return realpath(tmpl, real) ? real : "";
}

// A new directory at path holding the files named.
void MakeDir(const std::string& path, std::initializer_list<const char*> files) {
  fs::create_directory(path);
  for (const char* name : files) std::ofstream(path + "/" + name) << name;
}

bool Has(const DirView& view, const std::string& host) {
  return view.names.Find(host) != nullptr;
}

// Until ready says the listing was read, for five seconds at most.
template <typename Ready>
bool WaitFor(Ready ready) {
  for (int i = 0; i < 5000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Whatever a directory became after its listing was read ahead, a view
// taken of it is the directory as it is then: a file added, a file
// removed, the directory replaced by another of the same name.
TEST(ListingAheadTest, AViewIsTheDirectoryAsItIsWhenTakenNotAsItWasRead) {
  const std::string root = MakeRoot();
  ASSERT_FALSE(root.empty());
  struct Case {
    const char* what;
    void (*change)(const std::string& dir);
    std::vector<std::string> present, absent;
  } cases[] = {
      {"unchanged", [](const std::string&) {}, {"a.txt", "b.txt"}, {}},
      {"a file added",
       [](const std::string& d) { std::ofstream(d + "/new.txt") << "n"; },
       {"a.txt", "b.txt", "new.txt"}, {}},
      {"a file removed",
       [](const std::string& d) { fs::remove(d + "/a.txt"); },
       {"b.txt"}, {"a.txt"}},
      {"replaced",
       [](const std::string& d) {
         MakeDir(d + ".other", {"c.txt"});
         fs::rename(d, d + ".old");
         fs::rename(d + ".other", d);
       },
       {"c.txt"}, {"a.txt", "b.txt"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = root + "/d" + std::to_string(n++);
    MakeDir(dir, {"a.txt", "b.txt"});
    ViewCache views;
    views.ReadAhead({dir, root}, 4);
    // The change comes after the read.
    ASSERT_TRUE(WaitFor([&] { return views.ReadAheadReady(dir); }));
    c.change(dir);
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    DirView* view = views.Get(dir, st);
    ASSERT_NE(view, nullptr);
    for (const std::string& name : c.present) EXPECT_TRUE(Has(*view, name)) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(Has(*view, name)) << name;
  }
  fs::remove_all(root);
}

// A directory seen before keeps the names it gave: read ahead after a
// newcomer took a spelling that would win in a fresh listing, the old
// entry still has its name and the newcomer gets an alias.
TEST(ListingAheadTest, ADirectorySeenBeforeKeepsItsNames) {
  const std::string root = MakeRoot();
  ASSERT_FALSE(root.empty());
  const std::string dir = root + "/d";
  MakeDir(dir, {"a.txt"});
  ViewCache views;
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  DirView* view = views.Get(dir, st);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->names.Find("a.txt")->dos.str(), "A.TXT");
  std::ofstream(dir + "/A.TXT") << "b";  // smaller in byte order
  views.ReadAhead({dir, root}, 4);
  ASSERT_TRUE(WaitFor([&] { return views.ReadAheadReady(dir); }));
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  view = views.Get(dir, st);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->names.Find("a.txt")->dos.str(), "A.TXT");
  ASSERT_NE(view->names.Find("A.TXT"), nullptr);
  EXPECT_NE(view->names.Find("A.TXT")->dos.str(), "A.TXT");
  fs::remove_all(root);
}

// What is taken is named as a fresh listing read at its turn is, aliases
// included; a directory that may not be read is left to the walk, which
// sees the failure itself.
TEST(ListingAheadTest, TakesTheNamesOfAFreshListingAndLeavesFailuresToTheCaller) {
  const std::string root = MakeRoot();
  ASSERT_FALSE(root.empty());
  const std::string sub = root + "/sub";
  MakeDir(sub, {"x.txt", "X.txt", "a long name.txt", "a long other.txt"});
  fs::create_directory(sub + "/inner");
  ListingAhead ahead;
  ahead.Add({sub, root + "/missing"}, 2);
  struct stat st;
  ASSERT_EQ(lstat(sub.c_str(), &st), 0);
  ASSERT_TRUE(WaitFor([&] { return ahead.Ready(sub); }));
  ASSERT_TRUE(WaitFor([&] { return ahead.Ready(root + "/missing"); }));
  DosNameTable got;
  struct stat dir_st;
  ASSERT_TRUE(ahead.Take(sub, st, got, dir_st));
  EXPECT_EQ(dir_st.st_ino, st.st_ino);
  Listing listing;
  struct stat read_st;
  ASSERT_TRUE(ReadListing(sub, listing, read_st));
  DosNameTable want;
  want.AddListing(listing);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [host, e] : want.entries()) {
    const DosNameTable::Entry* g = got.Find(host);
    ASSERT_NE(g, nullptr) << host;
    EXPECT_EQ(g->dos.str(), e.dos.str()) << host;
    EXPECT_EQ(g->is_dir, e.is_dir) << host;
  }
  // Taken once: a second look reads it anew.
  EXPECT_FALSE(ahead.Take(sub, st, got, dir_st));
  EXPECT_FALSE(ahead.Take(root + "/missing", st, got, dir_st));
  EXPECT_FALSE(ahead.Take(root + "/never", st, got, dir_st));
  fs::remove_all(root);
}

// A directory taken before its read began and then named again is read
// once: a second read of it would hold a place among those waiting to be
// taken that no take gives back, and the readers would stop short.
TEST(ListingAheadTest, ADirectoryNamedAgainAfterItsTakeIsReadOnce) {
  const std::string root = MakeRoot();
  ASSERT_FALSE(root.empty());
  auto dir = [&](const std::string& name) {
    fs::create_directory(root + "/" + name);
    return root + "/" + name;
  };
  // Two readers hold eight listings at most.
  std::vector<std::string> held;
  for (int i = 0; i < 8; ++i) held.push_back(dir("held" + std::to_string(i)));
  const std::string again = dir("again");
  const std::string marker = dir("marker");
  std::vector<std::string> later;
  for (int i = 0; i < 3; ++i) later.push_back(dir("later" + std::to_string(i)));
  ListingAhead ahead;
  auto take = [&](const std::string& path) {
    struct stat st;
    DosNameTable names;
    struct stat dir_st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    return ahead.Take(path, st, names, dir_st);
  };
  auto ready = [&](const std::string& path) {
    return WaitFor([&] { return ahead.Ready(path); });
  };
  ahead.Add(held, 2);
  for (const std::string& path : held) ASSERT_TRUE(ready(path)) << path;
  // No room: not begun when taken, then named again. The marker, named
  // first, is read after both namings were met.
  ahead.Add({again, marker}, 2);
  EXPECT_FALSE(take(again));
  ahead.Add({again}, 2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(take(held[i]));
  ASSERT_TRUE(ready(marker));
  ASSERT_TRUE(ready(again));
  EXPECT_TRUE(take(again));
  EXPECT_TRUE(take(marker));
  // Five held: room for three more.
  ahead.Add(later, 2);
  for (const std::string& path : later) EXPECT_TRUE(ready(path)) << path;
  fs::remove_all(root);
}

// Stopped, nothing read stays; asked again, it reads again.
TEST(ListingAheadTest, AfterAStopNothingIsHeldAndItReadsAgainWhenAsked) {
  const std::string root = MakeRoot();
  ASSERT_FALSE(root.empty());
  const std::string sub = root + "/sub";
  MakeDir(sub, {"x.txt"});
  ListingAhead ahead;
  ahead.Add({sub}, 2);
  ASSERT_TRUE(WaitFor([&] { return ahead.Ready(sub); }));
  ahead.Stop();
  struct stat st;
  ASSERT_EQ(lstat(sub.c_str(), &st), 0);
  DosNameTable got;
  struct stat dir_st;
  EXPECT_FALSE(ahead.Ready(sub));
  EXPECT_FALSE(ahead.Take(sub, st, got, dir_st));
  ahead.Add({sub}, 2);
  ASSERT_TRUE(WaitFor([&] { return ahead.Ready(sub); }));
  ASSERT_TRUE(ahead.Take(sub, st, got, dir_st));
  EXPECT_NE(got.Find("x.txt"), nullptr);
  fs::remove_all(root);
}

}  // namespace
}  // namespace zarnel::platform::host
