#ifndef ZARNEL_PLATFORM_HOST_NOTED_DOS_H_
#define ZARNEL_PLATFORM_HOST_NOTED_DOS_H_

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/dos_services.h"
#include "platform/host/host_dos.h"

namespace zarnel::platform::host {

// The host's DOS, noting the last failure of a file call in the host's
// terms (the host path and the system's reason) for HostReason. Each file
// call forgets the failure before it; the standard handles' calls, which
// the way out makes between a failure and its report, do not.
class NotedDos : public DosServices {
 public:
  explicit NotedDos(HostDos& dos) : dos_(dos) {}

  DosVersion Version() override { return dos_.Version(); }
  DosError DeviceInfo(Handle handle, uint16_t& info) override {
    return dos_.DeviceInfo(handle, info);
  }
  char SwitchChar() override { return dos_.SwitchChar(); }
  ClockReading Clock() override { return dos_.Clock(); }
  CountedText<127> CommandTail() override { return dos_.CommandTail(); }
  uint8_t CurrentDrive() override { return dos_.CurrentDrive(); }
  DosError CurrentDirectory(uint8_t drive, CountedText<64>& dir) override {
    return dos_.CurrentDirectory(drive, dir);
  }
  DosError FindFirst(std::string_view pattern, uint8_t attr_mask,
                     SearchRecord& search) override {
    return dos_.FindFirst(pattern, attr_mask, search);
  }
  DosError FindNext(SearchRecord& search) override {
    return dos_.FindNext(search);
  }
  DosError Open(std::string_view name, uint8_t access, Handle& handle) override;
  DosError Create(std::string_view name, Handle& handle) override;
  DosError CreateNew(std::string_view name, Handle& handle) override;
  DosError Read(Handle handle, char* buffer, uint32_t count,
                uint32_t& moved) override;
  DosError Write(Handle handle, const char* buffer, uint32_t count,
                 uint32_t& moved) override;
  DosError Close(Handle handle) override;
  DosError FileSize(Handle handle, int64_t& size) override {
    return dos_.FileSize(handle, size);
  }
  DosError GetStamp(Handle handle, uint32_t& stamp) override {
    return dos_.GetStamp(handle, stamp);
  }
  DosError SetStamp(Handle handle, uint32_t stamp) override {
    return dos_.SetStamp(handle, stamp);
  }
  DosError Delete(std::string_view name) override;
  DosError Rename(std::string_view from, std::string_view to) override;
  DosError Replace(std::string_view from, std::string_view to) override;
  DosError DiskReset() override;
  bool SameFile(std::string_view a, std::string_view b) override {
    return dos_.SameFile(a, b);
  }
  std::string HostReason(DosError error) override;
  std::string HostName(std::string_view dos_path) override {
    return dos_.HostName(dos_path);
  }

 private:
  // Notes error as the failure of a call on dos_name; err is the system's
  // reason when it maps to error, else one is taken from error itself.
  DosError Failed(DosError error, std::string_view dos_name, int err);
  DosError FailedOn(DosError error, Handle handle, int err);
  DosError Named(DosError error, std::string_view name, Handle handle);

  HostDos& dos_;
  std::unordered_map<Handle, std::string> names_;  // of the open handles
  DosError last_error_ = kOk;
  std::string last_reason_;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_NOTED_DOS_H_
