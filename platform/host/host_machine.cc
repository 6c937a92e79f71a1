#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host/command_tail.h"
#include "platform/host/host_console.h"
#include "platform/host/host_dos.h"

namespace zarnel::platform::host {
namespace {

constexpr size_t kHeapSize = 256u << 20;

bool SameDevice(const struct stat& a, const char* path) {
  struct stat b;
  return stat(path, &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(b.st_mode);
}

class HostMachine : public Machine {
 public:
  HostMachine(std::unique_ptr<HostConsole> console,
              std::unique_ptr<HostDos> dos, std::string tail, char switch_char)
      : console_(std::move(console)),
        dos_(std::move(dos)),
        tail_(std::move(tail)),
        switch_char_(switch_char) {}

  DosVersion Version() override { return {5, 0}; }

  DosError DeviceInfo(Handle handle, uint16_t& info) override {
    if (handle > 1) return dos_->DeviceInfo(handle, info);
    struct stat st;
    if (fstat(handle, &st) != 0) {
      // Cannot be asked: counts as the console.
      return kInvalidHandle;
    }
    if (console_->IsConsoleFd(handle)) {
      info = kDevConsole;
    } else if (S_ISCHR(st.st_mode)) {
      bool null = SameDevice(st, "/dev/null");
      if (null && handle == 0 && !console_->HasTerminal()) {
        // No terminal at all (cron, CI): an empty standard input is the
        // missing console, not a redirection.
        info = kDevConsole;
      } else {
        info = null ? 0x8084 : 0x80C0;
      }
    } else {
      info = 0x0002;
    }
    return kOk;
  }

  char SwitchChar() override { return switch_char_; }

  TimeOfDay Clock() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    return {static_cast<uint16_t>(tm.tm_hour), static_cast<uint16_t>(tm.tm_min),
            static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec),
            static_cast<uint16_t>(ts.tv_nsec / 10000000)};
  }

  CountedText<127> CommandTail() override { return CountedText<127>(tail_); }
  uint8_t CurrentDrive() override { return dos_->CurrentDrive(); }
  DosError CurrentDirectory(uint8_t drive, CountedText<64>& dir) override {
    return dos_->CurrentDirectory(drive, dir);
  }
  DosError FindFirst(std::string_view pattern, uint8_t attr_mask,
                     SearchRecord& search) override {
    return dos_->FindFirst(pattern, attr_mask, search);
  }
  DosError FindNext(SearchRecord& search) override {
    return dos_->FindNext(search);
  }
  DosError Open(std::string_view name, uint8_t access,
                Handle& handle) override {
    return dos_->Open(name, access, handle);
  }
  DosError Create(std::string_view name, Handle& handle) override {
    return dos_->Create(name, handle);
  }

  DosError Read(Handle handle, char* buffer, uint32_t count,
                uint32_t& moved) override {
    if (handle > 1) return dos_->Read(handle, buffer, count, moved);
    moved = 0;
    if (handle == 1) return kAccessDenied;
    // What the screen keeps must be seen while we wait on a slow source;
    // a source with data waiting costs the terminal nothing.
    struct pollfd ready = {0, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1) console_->Flush();
    for (;;) {
      ssize_t n = read(0, buffer, count);
      if (n >= 0) {
        moved = static_cast<uint32_t>(n);
        return kOk;
      }
      // Ctrl-C interrupts the wait; the stream's break watch ends us.
      if (errno == EINTR && console_->BreakRequested()) return kOk;
      if (errno != EINTR) return ReadError(errno);
    }
  }

  DosError Write(Handle handle, const char* buffer, uint32_t count,
                 uint32_t& moved) override {
    if (handle > 1) return dos_->Write(handle, buffer, count, moved);
    moved = 0;
    if (handle == 0) return kAccessDenied;
    while (moved < count) {
      ssize_t n = write(1, buffer + moved, count - moved);
      if (n > 0) {
        moved += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) EndByBrokenPipe();
      int err = n < 0 ? errno : ENOSPC;
      DosError e = DosErrorOf(err);
      // A short write is the disk-full case; the stream reports it.
      if (err == ENOSPC || err == EDQUOT || err == EFBIG) return kOk;
      return e;
    }
    return kOk;
  }

  DosError Close(Handle handle) override {
    if (handle <= 4) return kOk;
    return dos_->Close(handle);
  }
  DosError FileSize(Handle handle, int64_t& size) override {
    if (handle <= 1) {
      struct stat st;
      if (fstat(handle, &st) != 0) return kInvalidHandle;
      size = S_ISREG(st.st_mode) ? st.st_size : 0;
      return kOk;
    }
    return dos_->FileSize(handle, size);
  }
  DosError GetStamp(Handle handle, uint32_t& stamp) override {
    return dos_->GetStamp(handle, stamp);
  }
  DosError SetStamp(Handle handle, uint32_t stamp) override {
    return dos_->SetStamp(handle, stamp);
  }
  DosError Delete(std::string_view name) override { return dos_->Delete(name); }
  DosError Rename(std::string_view from, std::string_view to) override {
    return dos_->Rename(from, to);
  }

  void ScreenWrite(std::string_view text) override { console_->Write(text); }
  void SetHighIntensity() override { console_->SetHighIntensity(); }
  void SetNormalAttribute() override { console_->SetNormalAttribute(); }
  int CursorColumn() override { return console_->CursorColumn(); }
  void ClearToEndOfLine() override { console_->ClearToEndOfLine(); }
  void UseBiosOutput() override {}
  bool KeyPending() override { return console_->KeyPending(); }
  uint8_t ReadKey() override { return console_->ReadKey(); }
  void DiscardKeys() override { console_->DiscardKeys(); }
  bool BreakRequested() override { return console_->BreakRequested(); }
  void FlushScreen() override { console_->Flush(); }
  size_t HeapSize() override { return kHeapSize; }

 private:
  static DosError ReadError(int err) {
    DosError e = DosErrorOf(err);
    return e == kDeviceFault ? 161 : e;
  }

  // A reader that went away ends us as it ends every filter: by SIGPIPE,
  // after the terminal is restored.
  [[noreturn]] void EndByBrokenPipe() {
    console_.reset();
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
  }

  std::unique_ptr<HostConsole> console_;
  std::unique_ptr<HostDos> dos_;
  std::string tail_;
  char switch_char_;
};

}  // namespace

std::unique_ptr<Machine> MakeHostMachine(int argc, char** argv) {
  const char* switch_env = std::getenv("ZARNEL_SWITCHAR");
  char switch_char = (switch_env && switch_env[0]) ? switch_env[0] : '/';
  auto dos = std::make_unique<HostDos>();
  const char* drives = std::getenv("ZARNEL_DRIVES");
  std::string error = dos->Init(drives ? drives : "");
  if (!error.empty()) {
    std::fprintf(stderr, "zarnel: %s\n", error.c_str());
    return nullptr;
  }
  HostConsole::Options options;
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  options.attributes =
      !(no_color && no_color[0]) && !(term && std::strcmp(term, "dumb") == 0);
  std::string tail = BuildTail(argc, argv, switch_char, *dos, error);
  if (!error.empty()) {
    std::fprintf(stderr, "zarnel: %s\n", error.c_str());
    return nullptr;
  }
  auto console = std::make_unique<HostConsole>(options);
  return std::make_unique<HostMachine>(std::move(console), std::move(dos),
                                       std::move(tail), switch_char);
}

}  // namespace zarnel::platform::host
