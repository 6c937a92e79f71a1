/*
 * Maps DOS handles to slots of a vector, offset by kFirstFileHandle. A slot is free once its
 * descriptor is invalid, so slots are reused and never shift.
 */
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
    // The caller's object still owns the descriptor here, since nothing has been moved from it.
    f.fd.reset();
    return kTooManyOpenFiles;
  }
  if (i == files_.size()) files_.emplace_back();
  files_[i] = std::move(f);
  handle = Handle(kFirstFileHandle + i);
  return kOk;
}

}  // namespace zarnel::platform::host
