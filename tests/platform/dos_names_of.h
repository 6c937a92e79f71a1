#ifndef ZARNEL_TESTS_PLATFORM_DOS_NAMES_OF_H_
#define ZARNEL_TESTS_PLATFORM_DOS_NAMES_OF_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/host/dos_alias.h"

namespace zarnel::platform::host {

// The DOS names a fresh listing gets, in the order of the given names.
inline std::vector<std::string> DosNamesOf(
    const std::vector<std::string>& hosts) {
  DosNameTable table;
  std::vector<std::pair<std::string, bool>> listing;
  for (const auto& h : hosts) listing.emplace_back(h, false);
  table.AddListing(listing);
  std::vector<std::string> out;
  for (const auto& h : hosts) {
    const DosNameTable::Entry* e = table.Find(h);
    out.push_back(e ? e->dos.str() : std::string());
  }
  return out;
}

// The host name holding a key, or null.
inline const std::string* HostOfKey(const DosNameTable& table,
                                    const std::string& key) {
  const DosNameTable::Item* item = table.ItemOfKey(key);
  return item ? &item->first : nullptr;
}

}  // namespace zarnel::platform::host

#endif  // ZARNEL_TESTS_PLATFORM_DOS_NAMES_OF_H_
