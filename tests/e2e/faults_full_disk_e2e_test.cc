// A disk that fills up during a batch in place, on a small ext4 image of
// its own (loop-mounted, so root only). A batch holds replacements back
// for one flush, and with them their old files: it must still convert at
// least what one run per file converts on the same disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 30;
constexpr size_t kFileSize = 160 << 10;

std::string Text() {
  std::string text;
  while (text.size() < kFileSize) text += "a line that ends in CR LF\r\n";
  text.resize(kFileSize - 2);
  return text + "\r\n";
}

std::string Converted(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

std::string NameOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%02d.txt", i);
  return name;
}

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// One way of filling the disk: the bytes left free (as root counts them:
// the reserved blocks too), or the inodes left free with room to spare.
struct Room {
  const char* what;
  long long bytes;  // free bytes left, or -1: as they come
  int inodes;       // free inodes left, or -1: as they come
};

// A fresh 8 MiB ext4 mounted in a directory of its own, holding the
// files of the case and fillers that leave the room asked for.
class SmallDisk {
 public:
  SmallDisk(const TempDir& scratch, const Room& room)
      : image_(scratch.path() + "/disk.img"), mnt_(scratch.path() + "/mnt") {
    fs::create_directory(mnt_);
    std::string img = "'" + image_ + "'";
    std::string few = room.inodes >= 0 ? "-N 48 " : "";
    mounted_ = Shell("truncate -s 8M " + img) == 0 &&
               Shell("mkfs.ext4 -q -F " + few + img) == 0 &&
               Shell("mount -o loop " + img + " '" + mnt_ + "'") == 0;
  }
  ~SmallDisk() {
    if (mounted_ && umount(mnt_.c_str()) != 0) umount2(mnt_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& dir() const { return mnt_; }

  // True when the files went in and the fillers left the room asked for.
  bool Fill(const std::string& text, const Room& room) {
    for (int i = 1; i <= kFiles; ++i) {
      std::ofstream(mnt_ + "/" + NameOf(i), std::ios::binary) << text;
    }
    sync();
    if (room.bytes >= 0) {
      long long filler = Free() - room.bytes;
      if (filler < 0) return false;
      std::ofstream(mnt_ + "/filler.bin", std::ios::binary)
          << std::string(size_t(filler), 'x');
      sync();
      long long left = Free();
      if (left > room.bytes || left < room.bytes - (64 << 10)) return false;
    }
    if (room.inodes >= 0) {
      for (int n = 0; FreeInodes() > room.inodes; ++n)
        if (!std::ofstream(mnt_ + "/empty" + std::to_string(n))) return false;
      if (FreeInodes() != room.inodes) return false;
    }
    return true;
  }

  long long Free() const {
    struct statvfs st;
    if (statvfs(mnt_.c_str(), &st) != 0) return -1;
    return (long long)st.f_bfree * (long long)st.f_frsize;
  }
  long long FreeInodes() const {
    struct statvfs st;
    if (statvfs(mnt_.c_str(), &st) != 0) return -1;
    return (long long)st.f_ffree;
  }

 private:
  std::string image_;
  std::string mnt_;
  bool mounted_ = false;
};

struct Outcome {
  int converted = 0;
  bool intact = true;  // every other file is still its original
  bool litter = false;  // a .$$$ file left
  std::vector<int> exit_codes;
};

Outcome ConvertOnSmallDisk(bool batch, const Room& room, bool& skipped) {
  TempDir scratch;
  SmallDisk disk(scratch, room);
  skipped = !disk.mounted();
  Outcome o;
  if (skipped) return o;
  const std::string text = Text();
  EXPECT_TRUE(disk.Fill(text, room))
      << disk.Free() << " bytes, " << disk.FreeInodes() << " inodes free";
  RunOptions r;
  r.cwd = disk.dir();
  r.stdin_from_devnull = true;
  r.env = {{"ZARNEL_DRIVES", "C=" + disk.dir()}};
  r.timeout_seconds = 60;
  if (batch) {
    r.args = {"*.txt", "/cr"};
    RunResult result = RunZarnel(r);
    EXPECT_FALSE(result.timed_out);
    o.exit_codes.push_back(result.exit_code);
  } else {
    for (int i = 1; i <= kFiles; ++i) {
      r.args = {NameOf(i), "/cr"};
      RunResult result = RunZarnel(r);
      EXPECT_FALSE(result.timed_out);
      o.exit_codes.push_back(result.exit_code);
    }
  }
  const std::string done = Converted(text);
  for (int i = 1; i <= kFiles; ++i) {
    std::string now = ReadAll(disk.dir() + "/" + NameOf(i));
    if (now == done)
      ++o.converted;
    else if (now != text)
      o.intact = false;
  }
  for (const auto& e : fs::directory_iterator(disk.dir()))
    o.litter = o.litter || e.path().extension() == ".$$$";
  return o;
}

// 30 files of 160 KB on an 8 MiB ext4 with 1.5 MB free: one run per file
// needs room for one new file at a time and converts all 30; the batch
// used to stop with 101 after 8 to 15 of them, its old files kept until
// the flush. With room for little more than one new file (ext4 keeps
// some blocks back for itself), each held-back file is in the next one's
// way. So is each one's inode where only 4 are free. A batch that still meets a full disk stops with 101 and leaves the
// partial new file, as one run does.
TEST(FullDiskE2eTest, ABatchConvertsAtLeastWhatOneRunPerFileConverts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount an ext4 image";
  for (const Room& room : {Room{"1.5 MB free", 1500000, -1},
                           Room{"400 KB free", 400000, -1},
                           Room{"4 inodes free", -1, 4}}) {
    SCOPED_TRACE(room.what);
    bool skipped = false;
    Outcome single = ConvertOnSmallDisk(false, room, skipped);
    if (skipped) GTEST_SKIP() << "cannot make or mount a loop ext4 image here";
    Outcome batch = ConvertOnSmallDisk(true, room, skipped);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(single.converted, kFiles);
    EXPECT_GE(batch.converted, single.converted);
    EXPECT_TRUE(batch.intact);
    if (batch.converted == kFiles) {
      EXPECT_FALSE(batch.litter);
    }
    ASSERT_EQ(batch.exit_codes.size(), 1u);
    EXPECT_EQ(batch.exit_codes[0], batch.converted == kFiles ? 0 : 101);
  }
}

}  // namespace
}  // namespace zarnel::e2e
