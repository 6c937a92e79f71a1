// The program's conversions in place, one body on both machines: what the
// replacement promises (the converted text under the input's name, nothing
// left beside it, a read-only input refused before anything is written, a taken
// temporary name skipped) is a promise of the host too, so a change of the
// host's replacement is caught here and not only end to end.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "app/program.h"
#include "platform/host/host_dos.h"
#include "platform/sequential_ahead.h"
#include "platform/sim/sim_machine.h"
#include "tests/platform/world_names.h"

namespace zarnel::driver {
namespace {

namespace fs = std::filesystem;
using platform::ClockReading;
using platform::CountedText;
using platform::DirEntry;
using platform::DosError;
using platform::DosServices;
using platform::DosVersion;
using platform::Handle;
using platform::ReplacementId;
using platform::SearchRecord;
using platform::sim::SimMachine;

// Files named by their DOS names in C:\ (plain upper-case 8.3 names).
class SimWorld {
 public:
  platform::Machine& machine() { return m_; }
  SimMachine& sim() { return m_; }
  void File(const std::string& name, const std::string& text,
            bool read_only = false) {
    m_.AddFile("C:\\" + name, text,
               platform::kAttrArchive |
                   (read_only ? platform::kAttrReadOnly : 0));
  }
  std::string Contents(const std::string& name) const {
    return m_.Contents("C:\\" + name);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names = m_.List("C:\\");
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  SimMachine m_;
};

// DOS of the host over a temporary directory as C:, with the standard
// handles, the command tail and the clock of a simulated machine beside
// it, whose screen the run writes to.
class SplitDos : public DosServices {
 public:
  SplitDos(SimMachine& sim, platform::host::HostDos& host)
      : sim_(sim), host_(host) {}
  DosVersion Version() override { return sim_.Version(); }
  DosError DeviceInfo(Handle h, uint16_t& info) override {
    return Std(h) ? sim_.DeviceInfo(h, info) : host_.DeviceInfo(h, info);
  }
  char SwitchChar() override { return sim_.SwitchChar(); }
  ClockReading Clock() override { return sim_.Clock(); }
  CountedText<127> CommandTail() override { return sim_.CommandTail(); }
  uint8_t CurrentDrive() override { return host_.CurrentDrive(); }
  DosError CurrentDirectory(uint8_t drive, CountedText<64>& dir) override {
    return host_.CurrentDirectory(drive, dir);
  }
  DosError FindFirst(std::string_view p, uint8_t mask,
                     SearchRecord& s) override {
    return host_.FindFirst(p, mask, s);
  }
  DosError FindNext(SearchRecord& s) override { return host_.FindNext(s); }
  DosError Open(std::string_view n, uint8_t access, Handle& h) override {
    return host_.Open(n, access, h);
  }
  DosError Create(std::string_view n, Handle& h) override {
    return host_.Create(n, h);
  }
  DosError CreateFrom(std::string_view n, Handle source, Handle& h) override {
    return host_.CreateFrom(n, source, h);
  }
  DosError CreateNew(std::string_view n, Handle& h) override {
    return host_.CreateNew(n, h);
  }
  DosError Read(Handle h, char* b, uint32_t n, uint32_t& moved) override {
    return Std(h) ? sim_.Read(h, b, n, moved) : host_.Read(h, b, n, moved);
  }
  DosError Write(Handle h, const char* b, uint32_t n,
                 uint32_t& moved) override {
    return Std(h) ? sim_.Write(h, b, n, moved) : host_.Write(h, b, n, moved);
  }
  DosError Close(Handle h) override {
    return Std(h) ? sim_.Close(h) : host_.Close(h);
  }
  DosError FileSize(Handle h, int64_t& size) override {
    return Std(h) ? sim_.FileSize(h, size) : host_.FileSize(h, size);
  }
  DosError GetStamp(Handle h, uint32_t& stamp) override {
    return Std(h) ? sim_.GetStamp(h, stamp) : host_.GetStamp(h, stamp);
  }
  DosError SetStamp(Handle h, uint32_t stamp) override {
    return Std(h) ? sim_.SetStamp(h, stamp) : host_.SetStamp(h, stamp);
  }
  DosError Delete(std::string_view n) override { return host_.Delete(n); }
  DosError Rename(std::string_view a, std::string_view b) override {
    return host_.Rename(a, b);
  }
  DosError BeginReplacement(std::string_view input, Handle read,
                            std::string_view name, Handle& made,
                            ReplacementId& id) override {
    return host_.BeginReplacement(input, read, name, made, id);
  }
  DosError BeginOutputReplacement(std::string_view target, Handle examined,
                                  Handle source, std::string_view name,
                                  Handle& made, ReplacementId& id) override {
    return host_.BeginOutputReplacement(target, examined, source, name, made,
                                        id);
  }
  DosError CommitReplacement(ReplacementId id) override {
    return host_.CommitReplacement(id);
  }
  DosError AbandonReplacement(ReplacementId id) override {
    return host_.AbandonReplacement(id);
  }
  DosError DiskReset() override { return host_.DiskReset(); }
  // Each at its turn, over the host's file calls.
  std::unique_ptr<platform::AheadConversions> ConvertAhead(
      const platform::PureConversion& pure, int /*jobs*/) override {
    return platform::SequentialAhead(*this, pure);
  }
  bool SameFile(std::string_view a, std::string_view b) override {
    return host_.SameFile(a, b);
  }
  std::string ConvertedAs(std::string_view p) override {
    return host_.ConvertedAs(p);
  }
  uint32_t TakeInput(std::string_view p, uint32_t index,
                     platform::ReplacementId ahead) override {
    return host_.TakeInput(p, index, ahead);
  }
  DosError RelinkToConverted(std::string_view p) override {
    return host_.RelinkToConverted(p);
  }
  std::vector<std::pair<std::string, uint32_t>> NamesKeepingOldText()
      override {
    return host_.NamesKeepingOldText();
  }
  bool AwaitOtherRun(std::string_view p, Handle h) override {
    return !Std(h) && host_.AwaitOtherRun(p, h);
  }
  DosError OwnOutput(std::string_view p) override {
    return host_.OwnOutput(p);
  }
  bool LeaveAsIs(std::string_view p, Handle h, DosError& refusal,
                 bool& late) override {
    return !Std(h) && host_.LeaveAsIs(p, h, refusal, late);
  }
  uint32_t OtherNames(Handle h) override {
    return Std(h) ? 0 : host_.OtherNames(h);
  }
  std::string HostReason(DosError e) override { return host_.HostReason(e); }
  std::string HostName(std::string_view p) override {
    return host_.HostName(p);
  }

 private:
  static bool Std(Handle h) { return h < platform::kFirstFileHandle; }
  SimMachine& sim_;
  platform::host::HostDos& host_;
};

// The same files on the host, in lower case in a temporary directory (on
// the disk, where replacements are held back for one flush).
class HostWorld {
 public:
  HostWorld() {
    char tmpl[] = "/var/tmp/zarnel-inplace-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (!made) {
      char fallback[] = "/tmp/zarnel-inplace-XXXXXX";
      made = mkdtemp(fallback);
    }
    EXPECT_NE(made, nullptr);
    char real[PATH_MAX];
    EXPECT_NE(realpath(made, real), nullptr);
    root_ = real;
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
    EXPECT_EQ(host_.Init("C=" + root_), "");
  }
  ~HostWorld() {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  platform::Machine& machine() { return machine_; }
  SimMachine& sim() { return sim_; }
  void File(const std::string& name, const std::string& text,
            bool read_only = false) {
    std::string path = Host(name);
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), read_only ? 0444 : 0644);
  }
  std::string Contents(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) {
      std::string n = e.path().filename().string();
      for (char& c : n) c = char(std::toupper(static_cast<unsigned char>(c)));
      names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // The program's machine: DOS split between the two, the sim's screen.
  class Halves : public platform::Machine {
   public:
    Halves(SimMachine& sim, platform::host::HostDos& host)
        : sim_(sim), dos_(sim, host) {}
    DosServices& Dos() override { return dos_; }
    platform::ScreenKeyboard& Screen() override { return sim_; }
    size_t HeapSize() override { return sim_.HeapSize(); }

   private:
    SimMachine& sim_;
    SplitDos dos_;
  };

  std::string Host(const std::string& name) const {
    std::string lower = name;
    for (char& c : lower)
      c = char(std::tolower(static_cast<unsigned char>(c)));
    return root_ + "/" + lower;
  }

  std::string root_;
  fs::path old_cwd_;
  SimMachine sim_;
  platform::host::HostDos host_;
  Halves machine_{sim_, host_};
};

template <typename World>
class InPlaceTest : public ::testing::Test {
 protected:
  int Run(const std::string& tail) {
    w.sim().SetCommandTail(tail);
    return app::RunProgram(w.machine());
  }
  World w;
};

using Worlds = ::testing::Types<SimWorld, HostWorld>;
TYPED_TEST_SUITE(InPlaceTest, Worlds,
                 testing_worlds::WorldNames<SimWorld>);

TYPED_TEST(InPlaceTest, TheConvertedTextTakesTheNameAndNothingIsLeft) {
  this->w.File("A.TXT", "a\r\nb\r\n");
  EXPECT_EQ(this->Run(" a.txt /cr"), 0);
  EXPECT_EQ(this->w.Contents("A.TXT"), "a\nb\n");
  EXPECT_EQ(this->w.Names(), std::vector<std::string>{"A.TXT"});
}

// A batch's replacements (held back on the host's disk until the end) are
// all done, each with its own text.
TYPED_TEST(InPlaceTest, AWildcardBatchReplacesEveryFile) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    std::string name = "F" + std::to_string(i) + ".TXT";
    this->w.File(name, "line " + std::to_string(i) + "\r\n");
    names.push_back(name);
  }
  this->w.File("KEEP.DOC", "doc\r\n");
  EXPECT_EQ(this->Run(" *.txt /cr"), 0);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(this->w.Contents(names[size_t(i)]),
              "line " + std::to_string(i) + "\n");
  EXPECT_EQ(this->w.Contents("KEEP.DOC"), "doc\r\n");
  names.push_back("KEEP.DOC");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(this->w.Names(), names);
}

TYPED_TEST(InPlaceTest, AReadOnlyInputIsRefusedWithNothingLeftBeside) {
  this->w.File("RO.TXT", "r\r\n", true);
  this->w.sim().SetClock({1, 2, 3, 4});
  EXPECT_EQ(this->Run(" ro.txt /cr"), 5);
  EXPECT_EQ(this->w.Contents("RO.TXT"), "r\r\n");
  EXPECT_EQ(this->w.Names(), std::vector<std::string>{"RO.TXT"});
}

TYPED_TEST(InPlaceTest, ATakenTemporaryNameIsSkippedAndKept) {
  this->w.File("A.TXT", "a\r\n");
  this->w.File("5.$$$", "mine");
  this->w.sim().SetClock({0, 0, 0, 5});
  EXPECT_EQ(this->Run(" a.txt /cr"), 0);
  EXPECT_EQ(this->w.Contents("5.$$$"), "mine");
  EXPECT_EQ(this->w.Contents("A.TXT"), "a\n");
  EXPECT_EQ(this->w.Names(), (std::vector<std::string>{"5.$$$", "A.TXT"}));
}

// A file named as its own output is converted in place, without the
// question an existing output gets.
TYPED_TEST(InPlaceTest, AFileNamedAsItsOwnOutputIsInPlace) {
  this->w.File("A.TXT", "a\r\n\r\n");
  EXPECT_EQ(this->Run(" a.txt a.txt /cr"), 0);
  EXPECT_EQ(this->w.Contents("A.TXT"), "a\n\n");
  EXPECT_EQ(this->w.Names(), std::vector<std::string>{"A.TXT"});
}

// An existing output is replaced by a whole new text once yes is given
// (DOS: deleted, then the new file renamed to it), an empty one without
// the question; a read-only one is refused and nothing is left beside it.
TYPED_TEST(InPlaceTest, AnExistingOutputIsReplacedWhole) {
  this->w.File("A.TXT", "a\r\n");
  this->w.File("B.TXT", "old\r\n");
  this->w.File("E.TXT", "");
  this->w.File("RO.TXT", "kept\r\n", true);
  this->w.sim().TypeKeys("y\r");
  EXPECT_EQ(this->Run(" a.txt b.txt /cr"), 0);
  EXPECT_EQ(this->w.Contents("B.TXT"), "a\n");
  EXPECT_EQ(this->Run(" a.txt e.txt /cr"), 0);
  EXPECT_EQ(this->w.Contents("E.TXT"), "a\n");
  this->w.sim().TypeKeys("y\r");
  EXPECT_EQ(this->Run(" a.txt ro.txt /cr"), 5);
  EXPECT_EQ(this->w.Contents("RO.TXT"), "kept\r\n");
  EXPECT_EQ(this->w.Contents("A.TXT"), "a\r\n");
  EXPECT_EQ(this->w.Names(),
            (std::vector<std::string>{"A.TXT", "B.TXT", "E.TXT", "RO.TXT"}));
}

}  // namespace
}  // namespace zarnel::driver
