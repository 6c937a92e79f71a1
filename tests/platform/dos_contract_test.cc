// One set of DOS cases run on both machines: the simulated one is the
// reference for what DOS does, and the host must not drift from it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dos_codes.h"
#include "platform/dos_devices.h"
#include "platform/dos_services.h"
#include "platform/dos_stamp.h"
#include "platform/host/host_dos.h"
#include "platform/host/local_time.h"
#include "platform/sim/sim_machine.h"
#include "tests/platform/world_names.h"

namespace zarnel::platform {
namespace {

namespace fs = std::filesystem;

// 5 March 2021, 10:20:30.
constexpr uint32_t kStamp =
    (41u << 25) | (3u << 21) | (5u << 16) | (10u << 11) | (20u << 5) | 15u;

// A machine with drives C: and D:, and a way to set up and look at its
// files by DOS path (plain upper-case 8.3 names only).
class SimWorld {
 public:
  // DOS renames a read-only file as any other.
  static constexpr DosError kReadOnlyRename = kOk;
  static constexpr DosError kNoLastComponent = kAccessDenied;
  SimWorld() { m_.AddDrive('D'); }
  DosServices& Dos() { return m_; }
  void Dir(const std::string& path) { m_.AddDirectory(path); }
  void File(const std::string& path, const std::string& text,
            bool read_only = false) {
    m_.AddFile(path, text, kAttrArchive | (read_only ? kAttrReadOnly : 0),
               kStamp);
  }
  bool Exists(const std::string& path) const { return m_.Exists(path); }
  std::string Contents(const std::string& path) const {
    return m_.Contents(path);
  }

 private:
  sim::SimMachine m_;
};

// The same on a temporary tree: C: and D: are two directories of it, the
// working directory is C:'s root, and DOS names are the host names in
// lower case.
class HostWorld {
 public:
  // A chosen difference: on the host a file without any write bit keeps
  // its name as it keeps its text.
  static constexpr DosError kReadOnlyRename = kAccessDenied;
  static constexpr DosError kNoLastComponent = kPathNotFound;
  HostWorld() {
    char tmpl[] = "/tmp/zarnel-contract-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    char real[PATH_MAX];
    EXPECT_NE(realpath(tmpl, real), nullptr);
    root_ = real;
    fs::create_directory(root_ + "/c");
    fs::create_directory(root_ + "/d");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ + "/c");
    dos_ = std::make_unique<host::HostDos>();
    EXPECT_EQ(dos_->Init("C=" + root_ + "/c,D=" + root_ + "/d"), "");
  }
  ~HostWorld() {
    dos_.reset();
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  DosServices& Dos() { return *dos_; }
  void Dir(const std::string& path) { fs::create_directories(Host(path)); }
  void File(const std::string& path, const std::string& text,
            bool read_only = false) {
    std::string host = Host(path);
    std::ofstream(host, std::ios::binary) << text;
    chmod(host.c_str(), read_only ? 0444 : 0644);
    struct timespec times[2] = {{0, UTIME_OMIT}, {}};
    ASSERT_TRUE(host::TimeOfStamp(kStamp, times[1]));
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  }
  bool Exists(const std::string& path) const {
    struct stat st;
    return lstat(Host(path).c_str(), &st) == 0;
  }
  std::string Contents(const std::string& path) const {
    std::ifstream in(Host(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string Host(const std::string& path) const {
    std::string out = root_ + "/" + char(std::tolower(path[0]));
    for (char c : path.substr(2))
      out += c == '\\' ? '/' : char(std::tolower(c));
    return out;
  }

  std::string root_;
  fs::path old_cwd_;
  std::unique_ptr<host::HostDos> dos_;
};

template <typename World>
class DosContractTest : public ::testing::Test {
 protected:
  // C:\A.TXT, C:\RO.TXT (read-only), C:\TXT\B.TXT, C:\TXT\C.DOC,
  // C:\TXT\SUB\D.TXT and D:\E.TXT.
  void SetUp() override {
    w.Dir("C:\\TXT\\SUB");
    w.File("C:\\A.TXT", "alpha");
    w.File("C:\\RO.TXT", "ro", true);
    w.File("C:\\TXT\\B.TXT", "bravo");
    w.File("C:\\TXT\\C.DOC", "charlie");
    w.File("C:\\TXT\\SUB\\D.TXT", "delta");
    w.File("D:\\E.TXT", "echo");
  }

  DosServices& dos() { return w.Dos(); }

  std::string ReadAll(Handle h) {
    std::string out;
    char buf[256];
    uint32_t moved = 0;
    do {
      EXPECT_EQ(dos().Read(h, buf, sizeof buf, moved), kOk);
      out.append(buf, moved);
    } while (moved > 0);
    return out;
  }

  // Name and attributes of every match, sorted: the machines list a
  // directory in different orders (slots, host names).
  // A search for names only is shown by the directory bit alone, all it
  // promises beside the names.
  std::vector<std::string> Find(const std::string& pattern, uint8_t mask,
                                DosError& first, bool names_only = false) {
    std::vector<std::string> found;
    SearchRecord s;
    s.names_only = names_only;
    DosError e = first = dos().FindFirst(pattern, mask, s);
    while (e == kOk) {
      uint8_t attr = names_only ? s.attr & kAttrDirectory : s.attr;
      found.push_back(s.name.str() + "/" + std::to_string(attr));
      e = dos().FindNext(s);
    }
    EXPECT_EQ(e, first == kOk ? kNoMoreFiles : first) << pattern;
    std::sort(found.begin(), found.end());
    return found;
  }

  World w;
};

using Worlds = ::testing::Types<SimWorld, HostWorld>;
TYPED_TEST_SUITE(DosContractTest, Worlds,
                 testing_worlds::WorldNames<SimWorld>);

TYPED_TEST(DosContractTest, Opens) {
  struct Case {
    const char* name;
    uint8_t access;
    DosError error;
    const char* contents;
  };
  const Case cases[] = {
      {"C:\\A.TXT", 0, kOk, "alpha"},
      {"c:\\txt\\b.txt", 2, kOk, "bravo"},
      {"A.TXT", 0, kOk, "alpha"},  // the current directory
      {"TXT\\SUB\\..\\.\\C.DOC", 0, kOk, "charlie"},
      {"C:/TXT/SUB/D.TXT", 0, kOk, "delta"},
      {"D:E.TXT", 0, kOk, "echo"},
      {"C:\\A.TXTX", 0, kOk, "alpha"},  // an extension cut at three
      {"C:\\RO.TXT", 0, kOk, "ro"},
      {"C:\\RO.TXT", 1, kAccessDenied, nullptr},
      {"C:\\RO.TXT", 2, kAccessDenied, nullptr},
      {"C:\\A.TXT", 3, kInvalidAccess, nullptr},
      {"C:\\Z.TXT", 0, kFileNotFound, nullptr},
      {"C:\\NODIR\\A.TXT", 0, kPathNotFound, nullptr},
      {"C:\\A.TXT\\B", 0, kPathNotFound, nullptr},  // a file on the way
      {"Q:\\A.TXT", 0, kPathNotFound, nullptr},
      {"C:\\TXT", 0, kAccessDenied, nullptr},
      {"C:\\TXT\\.", 0, kAccessDenied, nullptr},
  };
  for (const Case& c : cases) {
    Handle h = 0;
    ASSERT_EQ(this->dos().Open(c.name, c.access, h), c.error) << c.name;
    if (c.error != kOk) continue;
    EXPECT_EQ(this->ReadAll(h), c.contents) << c.name;
    uint16_t info = 0xFFFF;
    EXPECT_EQ(this->dos().DeviceInfo(h, info), kOk);
    EXPECT_EQ(info & kDevCharacter, 0) << c.name;
    EXPECT_EQ(info & 0x3F, c.name[0] == 'D' ? 3 : 2) << c.name;
    EXPECT_EQ(this->dos().Close(h), kOk);
  }
}

TYPED_TEST(DosContractTest, Creates) {
  struct Case {
    const char* name;
    DosError error;
    const char* written_as;  // where the file is then
  };
  const Case cases[] = {
      {"C:\\NEW.TXT", kOk, "C:\\NEW.TXT"},
      {"txt\\sub\\new.doc", kOk, "C:\\TXT\\SUB\\NEW.DOC"},
      {"C:\\A.TXT", kOk, "C:\\A.TXT"},  // emptied and written again
      {"C:\\RO.TXT", kAccessDenied, nullptr},
      {"C:\\TXT", kAccessDenied, nullptr},
      {"C:\\NODIR\\N.TXT", kPathNotFound, nullptr},
      {"C:\\N*.TXT", kPathNotFound, nullptr},
      {"C:\\TXT\\..", kAccessDenied, nullptr},
  };
  for (const Case& c : cases) {
    Handle h = 0;
    ASSERT_EQ(this->dos().Create(c.name, h), c.error) << c.name;
    if (c.error != kOk) continue;
    // The device information word tells a file not written yet.
    uint16_t info = 0;
    EXPECT_EQ(this->dos().DeviceInfo(h, info), kOk);
    EXPECT_EQ(info, 2 | kDevNotWritten) << c.name;
    uint32_t moved = 0;
    EXPECT_EQ(this->dos().Write(h, "new", 3, moved), kOk);
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(this->dos().DeviceInfo(h, info), kOk);
    EXPECT_EQ(info, 2) << c.name;
    EXPECT_EQ(this->dos().Close(h), kOk);
    EXPECT_EQ(this->w.Contents(c.written_as), "new") << c.name;
  }
  EXPECT_EQ(this->w.Contents("C:\\RO.TXT"), "ro");
  // A write of nothing cuts the file where it stands.
  Handle h = 0;
  ASSERT_EQ(this->dos().Open("C:\\TXT\\B.TXT", 2, h), kOk);
  char two[2];
  uint32_t moved = 0;
  EXPECT_EQ(this->dos().Read(h, two, 2, moved), kOk);
  EXPECT_EQ(this->dos().Write(h, "", 0, moved), kOk);
  EXPECT_EQ(this->dos().Close(h), kOk);
  EXPECT_EQ(this->w.Contents("C:\\TXT\\B.TXT"), "br");
}

TYPED_TEST(DosContractTest, DevicesInAnyDirectoryWithAnyExtension) {
  struct Case {
    const char* name;
    DosError error;
    uint16_t info;
  };
  const Case cases[] = {
      {"NUL", kOk, kNulInfo},
      {"C:\\TXT\\SUB\\nul.txt", kOk, kNulInfo},
      {"C:\\TXT\\PRN", kNotReady, 0},
      {"AUX.TXT", kNotReady, 0},
      {"LPT1", kNotReady, 0},
      {"C:\\TXT\\COM2.DOC", kNotReady, 0},
      {"C:\\NODIR\\NUL", kPathNotFound, 0},
      {"Q:\\NUL", kPathNotFound, 0},
  };
  for (const Case& c : cases) {
    for (bool create : {false, true}) {
      Handle h = 0;
      DosError e = create ? this->dos().Create(c.name, h)
                          : this->dos().Open(c.name, 2, h);
      ASSERT_EQ(e, c.error) << c.name << (create ? " created" : " opened");
      if (e != kOk) continue;
      uint16_t info = 0;
      EXPECT_EQ(this->dos().DeviceInfo(h, info), kOk);
      EXPECT_EQ(info, c.info) << c.name;
      uint32_t moved = 0;
      EXPECT_EQ(this->dos().Write(h, "x", 1, moved), kOk);
      EXPECT_EQ(moved, 1u);
      EXPECT_EQ(this->ReadAll(h), "");
      EXPECT_EQ(this->dos().Close(h), kOk);
    }
  }
  // No file of a device's name appears, and none goes away.
  EXPECT_FALSE(this->w.Exists("C:\\TXT\\SUB\\NUL.TXT"));
  EXPECT_EQ(this->dos().Delete("C:\\TXT\\NUL"), kAccessDenied);
  EXPECT_EQ(this->dos().Rename("C:\\A.TXT", "C:\\PRN.TXT"), kAccessDenied);
  EXPECT_EQ(this->w.Contents("C:\\A.TXT"), "alpha");
}

TYPED_TEST(DosContractTest, Searches) {
  const std::string file = std::to_string(kAttrArchive);
  const std::string read_only = std::to_string(kAttrArchive | kAttrReadOnly);
  const std::string dir = std::to_string(kAttrDirectory);
  struct Case {
    const char* pattern;
    uint8_t mask;
    DosError first;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"C:\\*.*", 0, kOk, {"A.TXT/" + file, "RO.TXT/" + read_only}},
      {"C:\\*.*",
       kAttrDirectory,
       kOk,
       {"A.TXT/" + file, "RO.TXT/" + read_only, "TXT/" + dir}},
      // A subdirectory begins with "." and "..", the root does not.
      {"C:\\TXT\\*.*",
       kAttrDirectory,
       kOk,
       {"../" + dir, "./" + dir, "B.TXT/" + file, "C.DOC/" + file,
        "SUB/" + dir}},
      {"C:\\TXT\\.", kAttrDirectory, kOk, {"./" + dir}},
      {"TXT\\SUB\\..", kAttrDirectory, kOk, {"../" + dir}},
      {"C:\\TXT\\.", 0, kNoMoreFiles, {}},
      {"C:\\.", kAttrDirectory, kNoMoreFiles, {}},
      {"C:\\TXT\\*.TXT", 0, kOk, {"B.TXT/" + file}},
      {"txt\\?.*", 0, kOk, {"B.TXT/" + file, "C.DOC/" + file}},
      {"C:\\TXT\\C.DOC", 0, kOk, {"C.DOC/" + file}},
      {"C:\\TXT\\SUB\\*", 0, kNoMoreFiles, {}},  // no extension
      {"C:\\TXT\\*.BAK", 0, kNoMoreFiles, {}},
      {"C:\\NODIR\\*.*", 0, kPathNotFound, {}},
      {"C:\\T*\\*.*", 0, kPathNotFound, {}},
      {"Q:\\*.*", 0, kPathNotFound, {}},
  };
  for (const Case& c : cases) {
    DosError first = kOk;
    EXPECT_EQ(this->Find(c.pattern, c.mask, first), c.found) << c.pattern;
    EXPECT_EQ(first, c.first) << c.pattern;
    // For names only: the same matches, answer and directory bits.
    std::vector<std::string> names;
    for (const std::string& f : c.found) {
      size_t slash = f.rfind('/');
      names.push_back(f.substr(0, slash + 1) +
                      (f.substr(slash + 1) == dir ? dir : "0"));
    }
    EXPECT_EQ(this->Find(c.pattern, c.mask, first, true), names) << c.pattern;
    EXPECT_EQ(first, c.first) << c.pattern;
  }
}

TYPED_TEST(DosContractTest, DeletesAndRenames) {
  using World = TypeParam;
  struct Case {
    bool rename;
    const char* from;
    const char* to;
    DosError error;
  };
  const Case cases[] = {
      {false, "C:\\RO.TXT", nullptr, kAccessDenied},
      {true, "C:\\A.TXT", "C:\\TXT\\SUB\\A2.TXT", kOk},  // across directories
      {true, "C:\\TXT\\B.TXT", "C:\\TXT\\B2.TXT", kOk},
      {true, "C:\\TXT\\C.DOC", "C:\\TXT\\B2.TXT", kAccessDenied},  // taken
      {true, "C:\\TXT\\C.DOC", "D:\\C.DOC", kNotSameDevice},
      {true, "C:\\RO.TXT", "C:\\RW.TXT", World::kReadOnlyRename},
      {true, "C:\\Z.TXT", "C:\\Y.TXT", kFileNotFound},
      {true, "C:\\TXT\\C.DOC", "C:\\NODIR\\C.DOC", kPathNotFound},
      {true, "C:\\TXT\\C.DOC", "C:\\TXT\\*.DOC", kPathNotFound},
      {true, "C:\\NODIR\\C.DOC", "C:\\C.DOC", kPathNotFound},
      {false, "C:\\TXT\\SUB\\D.TXT", nullptr, kOk},
      {false, "C:\\TXT\\SUB\\D.TXT", nullptr, kFileNotFound},  // gone now
      {false, "C:\\TXT", nullptr, kAccessDenied},
      {false, "C:\\NODIR\\X.TXT", nullptr, kPathNotFound},
  };
  for (const Case& c : cases) {
    DosError e = c.rename ? this->dos().Rename(c.from, c.to)
                          : this->dos().Delete(c.from);
    EXPECT_EQ(e, c.error) << c.from;
  }
  EXPECT_FALSE(this->w.Exists("C:\\A.TXT"));
  EXPECT_EQ(this->w.Contents("C:\\TXT\\SUB\\A2.TXT"), "alpha");
  EXPECT_EQ(this->w.Contents("C:\\TXT\\B2.TXT"), "bravo");
  EXPECT_EQ(this->w.Contents("C:\\TXT\\C.DOC"), "charlie");
  EXPECT_EQ(this->w.Contents(World::kReadOnlyRename == kOk ? "C:\\RW.TXT"
                                                           : "C:\\RO.TXT"),
            "ro");
  EXPECT_FALSE(this->w.Exists("C:\\TXT\\SUB\\D.TXT"));
  // The machine's own changes show at once.
  DosError first = kOk;
  EXPECT_EQ(this->Find("C:\\TXT\\*.*", 0, first),
            (std::vector<std::string>{"B2.TXT/32", "C.DOC/32"}));
}

// The two services of an in-place conversion: a create that refuses any
// name already taken, and the replacement of the input by the file made,
// refused for a read-only input before anything is made.
TYPED_TEST(DosContractTest, CreatesNew) {
  Handle h = 0;
  EXPECT_EQ(this->dos().CreateNew("C:\\A.TXT", h), kFileExists);
  EXPECT_EQ(this->dos().CreateNew("C:\\TXT", h), kFileExists);
  EXPECT_EQ(this->w.Contents("C:\\A.TXT"), "alpha");
  ASSERT_EQ(this->dos().CreateNew("C:\\NEW.TXT", h), kOk);
  EXPECT_EQ(this->dos().Close(h), kOk);
  EXPECT_EQ(this->w.Contents("C:\\NEW.TXT"), "");
}

// A replacement begun on an open input, its new file written and closed,
// then committed or abandoned; what another program does to the input
// meanwhile is kept.
TYPED_TEST(DosContractTest, Replacements) {
  enum class End { kCommit, kAbandon };
  struct Case {
    const char* what;
    const char* input;
    End end;
    const char* changed;  // written over the input before the end
    DosError error;
    const char* left;      // the input's text after the end
    bool new_file_stays;
  };
  const Case cases[] = {
      {"committed", "C:\\A.TXT", End::kCommit, nullptr, kOk, "made", false},
      {"abandoned", "C:\\TXT\\C.DOC", End::kAbandon, nullptr, kOk, "charlie",
       false},
      {"changed meanwhile", "C:\\TXT\\B.TXT", End::kCommit, "written again",
       kSharingViolation, "written again", false},
  };
  for (const Case& c : cases) {
    std::string input = c.input;
    std::string made = input.substr(0, input.rfind('\\') + 1) + "1234.$$$";
    Handle in = 0, h = 0;
    ReplacementId id = 0;
    ASSERT_EQ(this->dos().Open(c.input, 0, in), kOk) << c.what;
    // The new file's name must be free: the caller tries another.
    EXPECT_EQ(this->dos().BeginReplacement(c.input, in, "C:\\A.TXT", h, id),
              kFileExists)
        << c.what;
    ASSERT_EQ(this->dos().BeginReplacement(c.input, in, made, h, id), kOk)
        << c.what;
    uint32_t moved = 0;
    EXPECT_EQ(this->dos().Write(h, "made", 4, moved), kOk);
    EXPECT_EQ(this->dos().Close(h), kOk);
    EXPECT_EQ(this->dos().Close(in), kOk);
    if (c.changed) this->w.File(c.input, c.changed);
    DosError e = c.end == End::kCommit ? this->dos().CommitReplacement(id)
                                       : this->dos().AbandonReplacement(id);
    EXPECT_EQ(e, c.error) << c.what;
    EXPECT_EQ(this->dos().DiskReset(), kOk) << c.what;  // held back: done
    EXPECT_EQ(this->w.Contents(c.input), c.left) << c.what;
    EXPECT_EQ(this->w.Exists(made), c.new_file_stays) << c.what;
    if (c.new_file_stays) {
      EXPECT_EQ(this->w.Contents(made), "made");
      EXPECT_EQ(this->dos().Delete(made), kOk);
    }
  }
  // A read-only input is refused at the begin: no new file is made.
  Handle in = 0, h = 0;
  ReplacementId id = 0;
  ASSERT_EQ(this->dos().Open("C:\\RO.TXT", 0, in), kOk);
  EXPECT_EQ(this->dos().BeginReplacement("C:\\RO.TXT", in, "C:\\1234.$$$",
                                         h, id),
            kAccessDenied);
  EXPECT_EQ(this->dos().Close(in), kOk);
  EXPECT_FALSE(this->w.Exists("C:\\1234.$$$"));
  EXPECT_EQ(this->w.Contents("C:\\RO.TXT"), "ro");
}

// Names whose last component is empty ("C:", "C:\\", "C:\\TXT\\") are
// the other known difference: the simulated machine treats them as the
// directory (5, and 18 for a search), the host as no name (3). Pinned here
// so that neither changes unnoticed.
TYPED_TEST(DosContractTest, NamesWithNoLastComponent) {
  const DosError want = TypeParam::kNoLastComponent;
  for (const char* name : {"C:", "C:\\", "C:\\TXT\\", "txt/"}) {
    Handle h = 0;
    EXPECT_EQ(this->dos().Open(name, 0, h), want) << name;
    EXPECT_EQ(this->dos().Create(name, h), want) << name;
    EXPECT_EQ(this->dos().Delete(name), want) << name;
    SearchRecord s;
    EXPECT_EQ(this->dos().FindFirst(name, kAttrDirectory, s),
              want == kAccessDenied ? kNoMoreFiles : want)
        << name;
  }
}

TYPED_TEST(DosContractTest, StampsGoWithTheFile) {
  Handle h = 0;
  ASSERT_EQ(this->dos().Open("C:\\TXT\\B.TXT", 0, h), kOk);
  uint32_t stamp = 0;
  EXPECT_EQ(this->dos().GetStamp(h, stamp), kOk);
  EXPECT_EQ(stamp, kStamp);
  int64_t size = 0;
  EXPECT_EQ(this->dos().FileSize(h, size), kOk);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(this->dos().Close(h), kOk);

  // A stamp set on a new file is the one it keeps, written or not.
  constexpr uint32_t kOther = (30u << 25) | (12u << 21) | (31u << 16) |
                              (23u << 11) | (59u << 5) | 29u;  // 2010
  ASSERT_EQ(this->dos().Create("C:\\TXT\\OUT.TXT", h), kOk);
  uint32_t moved = 0;
  EXPECT_EQ(this->dos().Write(h, "out", 3, moved), kOk);
  EXPECT_EQ(this->dos().SetStamp(h, kOther), kOk);
  EXPECT_EQ(this->dos().Close(h), kOk);
  SearchRecord s;
  ASSERT_EQ(this->dos().FindFirst("C:\\TXT\\*.*", 0, s), kOk);
  for (const DirEntry& e : s.matches) {
    EXPECT_EQ(e.stamp, e.name.str() == "OUT.TXT" ? kOther : kStamp)
        << e.name.str();
    EXPECT_EQ(e.size, e.name.str() == "C.DOC"     ? 7
                      : e.name.str() == "OUT.TXT" ? 3
                                                  : 5);
  }
  ASSERT_EQ(this->dos().Open("C:\\TXT\\OUT.TXT", 0, h), kOk);
  EXPECT_EQ(this->dos().GetStamp(h, stamp), kOk);
  EXPECT_EQ(stamp, kOther);
  EXPECT_EQ(this->dos().Close(h), kOk);
}

TYPED_TEST(DosContractTest, HandlesRunOutAndComeBack) {
  std::vector<Handle> open;
  Handle h = 0;
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    ASSERT_EQ(this->dos().Open("C:\\A.TXT", 0, h), kOk);
    EXPECT_GE(h, kFirstFileHandle);
    open.push_back(h);
  }
  EXPECT_EQ(this->dos().Open("C:\\A.TXT", 0, h), kTooManyOpenFiles);
  EXPECT_EQ(this->dos().Create("C:\\N.TXT", h), kTooManyOpenFiles);
  EXPECT_EQ(this->dos().Create("C:\\TXT\\B.TXT", h), kTooManyOpenFiles);
  // Nothing is made or emptied for a handle that cannot be had.
  EXPECT_FALSE(this->w.Exists("C:\\N.TXT"));
  EXPECT_EQ(this->w.Contents("C:\\TXT\\B.TXT"), "bravo");
  EXPECT_EQ(this->dos().Close(open[3]), kOk);
  EXPECT_EQ(this->dos().Close(open[3]), kInvalidHandle);
  uint32_t moved = 0;
  char c;
  EXPECT_EQ(this->dos().Read(open[3], &c, 1, moved), kInvalidHandle);
  ASSERT_EQ(this->dos().Open("C:\\A.TXT", 1, h), kOk);
  EXPECT_EQ(h, open[3]);  // the lowest free handle
  EXPECT_EQ(this->dos().Read(h, &c, 1, moved), kAccessDenied);
  for (Handle each : open) EXPECT_EQ(this->dos().Close(each), kOk);
}

}  // namespace
}  // namespace zarnel::platform
