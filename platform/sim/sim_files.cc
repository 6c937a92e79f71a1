#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_state.h"

namespace zarnel::platform::sim {

constexpr Handle kFirstFileHandle = 5;

void SimMachine::AddDrive(char letter) {
  (void)letter;
  if (state_->drives.empty()) state_->drives['C'] = Drive{};
}
void SimMachine::SetCurrentDrive(char) {}
void SimMachine::SetCurrentDirectory(char, std::string_view) {}
void SimMachine::AddDirectory(std::string_view, uint8_t) {}
void SimMachine::AddFile(std::string_view, std::string, uint8_t, uint32_t) {}
bool SimMachine::Exists(std::string_view) const { return false; }
std::string SimMachine::Contents(std::string_view) const { return {}; }
uint8_t SimMachine::Attributes(std::string_view) const { return 0; }
uint32_t SimMachine::Stamp(std::string_view) const { return 0; }
std::vector<std::string> SimMachine::List(std::string_view) const { return {}; }
int SimMachine::OpenHandles() const {
  return static_cast<int>(state_->handles.size());
}

void SimMachine::SetDiskFullAfter(char, int64_t) {}
void SimMachine::SetWriteProtected(char, bool) {}
void SimMachine::SetNotReady(char, bool) {}
void SimMachine::FailCloseOf(std::string_view, DosError) {}

uint8_t SimMachine::CurrentDrive() { return 2; }
DosError SimMachine::CurrentDirectory(uint8_t drive, CountedText<64>& dir) {
  dir.Clear();
  return drive == 0 || drive == 3 ? kOk : kInvalidDrive;
}
DosError SimMachine::FindFirst(std::string_view, uint8_t, SearchRecord&) {
  return kNoMoreFiles;
}
DosError SimMachine::FindNext(SearchRecord&) { return kNoMoreFiles; }
DosError SimMachine::Open(std::string_view, uint8_t, Handle&) {
  return kFileNotFound;
}
DosError SimMachine::Create(std::string_view, Handle&) { return kPathNotFound; }

DosError SimMachine::DeviceInfo(Handle handle, uint16_t& info) {
  if (handle < kFirstFileHandle) return state_->StdInfo(handle, info);
  return kInvalidHandle;
}
DosError SimMachine::Read(Handle handle, char* buffer, uint32_t count,
                          uint32_t& moved) {
  if (handle < kFirstFileHandle)
    return state_->StdRead(handle, buffer, count, moved);
  moved = 0;
  return kInvalidHandle;
}
DosError SimMachine::Write(Handle handle, const char* buffer, uint32_t count,
                           uint32_t& moved) {
  if (handle < kFirstFileHandle)
    return state_->StdWrite(handle, buffer, count, moved);
  moved = 0;
  return kInvalidHandle;
}
DosError SimMachine::Close(Handle handle) {
  return handle < kFirstFileHandle ? kOk : kInvalidHandle;
}
DosError SimMachine::FileSize(Handle, int64_t& size) {
  size = 0;
  return kInvalidHandle;
}
DosError SimMachine::GetStamp(Handle, uint32_t& stamp) {
  stamp = 0;
  return kInvalidHandle;
}
DosError SimMachine::SetStamp(Handle, uint32_t) { return kInvalidHandle; }
DosError SimMachine::Delete(std::string_view) { return kFileNotFound; }
DosError SimMachine::Rename(std::string_view, std::string_view) {
  return kFileNotFound;
}

}  // namespace zarnel::platform::sim
