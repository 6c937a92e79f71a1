#include "platform/host/handle_table.h"

#include <utility>

#include "platform/dos_codes.h"

namespace zarnel::platform::host {

OpenFile* HandleTable::Find(Handle handle) {
  if (handle < kFirstFileHandle) return nullptr;
  size_t i = handle - kFirstFileHandle;
  if (i >= files_.size() || !files_[i].fd.valid()) return nullptr;
  return &files_[i];
}

bool HandleTable::Full() const {
  size_t used = 0;
  for (const auto& f : files_) used += f.fd.valid() ? 1 : 0;
  return used >= size_t{kMaxOpenFiles};
}

DosError HandleTable::Add(OpenFile&& f, Handle& handle) {
  size_t i = 0;
  while (i < files_.size() && files_[i].fd.valid()) ++i;
  if (i >= size_t{kMaxOpenFiles}) {
    f.fd.reset();
    return kTooManyOpenFiles;
  }
  if (i == files_.size()) files_.emplace_back();
  files_[i] = std::move(f);
  handle = Handle(kFirstFileHandle + i);
  return kOk;
}

void HandleTable::NoteInput(OpenFile& f, const struct stat& st) {
  f.is_input = true;
  f.seq = ++seq_;
  f.self = OriginOf(st);
  last_input_ = f.self;
}

OpenFile* HandleTable::NewestInput() {
  OpenFile* best = nullptr;
  for (auto& f : files_)
    if (f.fd.valid() && f.is_input && (!best || f.seq > best->seq)) best = &f;
  return best;
}

Origin HandleTable::CurrentInput() const {
  const OpenFile* best = nullptr;
  for (const auto& f : files_)
    if (f.fd.valid() && f.is_input && (!best || f.seq > best->seq)) best = &f;
  return best ? best->self : last_input_;
}

}  // namespace zarnel::platform::host
