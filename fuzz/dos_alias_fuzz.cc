// The DOS names that the host's directories get.
//
// Invariants, for any set of host names of one directory:
// - every DOS name is a valid 8.3 name: one to eight name characters, at
//   most one dot with one to three extension characters, only upper-case
//   letters, digits and DOS's special characters, never a device name;
// - no two entries share a name, in the 11-character form that lookups
//   use, and each name's key leads back to its own host name;
// - the names depend on the set alone, not on the order of the listing;
// - a plain 8.3 host name keeps its name upper-cased; of plain names that
//   differ only in case, the smallest in byte order keeps it;
// - later additions and removals never rename the other entries, and an
//   addition gets the name that NaturalName announced.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/dos_alias.h"
#include "tests/platform/dos_names_of.h"

namespace {

namespace host = zarnel::platform::host;

constexpr std::string_view kSpecial = "!#$%&'()-@^_`{}~";

bool IsDosChar(char c, bool lower_ok) {
  return (c >= 'A' && c <= 'Z') || (lower_ok && c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || kSpecial.find(c) != std::string_view::npos;
}

// Name and extension of an 8.3 name, or false.
bool Split83(std::string_view s, bool lower_ok) {
  const size_t dot = s.find('.');
  const std::string_view base = s.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3)) {
    return false;
  }
  for (char c : base) {
    if (!IsDosChar(c, lower_ok)) return false;
  }
  for (char c : ext) {
    if (!IsDosChar(c, lower_ok)) return false;
  }
  return true;
}

bool IsDevice(std::string_view s) {
  std::string base(s.substr(0, s.find('.')));
  for (char& c : base) c = c >= 'a' && c <= 'z' ? c - 32 : c;
  static const std::set<std::string> kDevices = {"CON",  "NUL",  "PRN",  "AUX",
                                                 "COM1", "COM2", "COM3", "COM4",
                                                 "LPT1", "LPT2", "LPT3"};
  return kDevices.count(base) != 0;
}

bool IsPlain(std::string_view h) { return Split83(h, true) && !IsDevice(h); }

std::string Upper(std::string s) {
  for (char& c : s) c = c >= 'a' && c <= 'z' ? c - 32 : c;
  return s;
}

// Host names from few characters, so that groups and cases collide.
std::string TakeHostName(FuzzedDataProvider& in) {
  static constexpr std::string_view kAlphabet = "aAbB..~1 _-xé";
  const size_t length = in.ConsumeIntegralInRange<size_t>(1, 14);
  std::string name;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = in.ConsumeIntegral<uint8_t>();
    char c = b < 208 ? kAlphabet[b % kAlphabet.size()] : static_cast<char>(b);
    if (c == '/' || c == '\0') c = '_';
    name += c;
  }
  return name;
}

bool IsListable(const std::string& h) { return h != "." && h != ".."; }

void CheckNames(const std::map<std::string, std::string>& dos_of) {
  std::map<std::string, std::string> host_of_key;
  for (const auto& [h, dos] : dos_of) {
    FUZZ_CHECK(Split83(dos, false));
    FUZZ_CHECK(!IsDevice(dos));
    FUZZ_CHECK(host_of_key.emplace(host::DosKey(dos), h).second);
  }
}

void CheckPlainKept(const std::map<std::string, std::string>& dos_of) {
  std::set<std::string> keys_taken;
  for (const auto& [h, dos] : dos_of) {  // in byte order
    if (!IsPlain(h)) continue;
    FUZZ_CHECK(host::PlainDosName(h) == Upper(h));
    if (keys_taken.insert(host::DosKey(h)).second) {
      FUZZ_CHECK(dos == Upper(h));
    }
  }
}

void CheckTable(const host::DosNameTable& table) {
  std::map<std::string, std::string> dos_of;
  for (const auto& [h, e] : table.entries()) {
    dos_of[h] = e.dos.str();
    const std::string* back = HostOfKey(table, host::DosKey(e.dos.view()));
    FUZZ_CHECK(back != nullptr && *back == h);
  }
  CheckNames(dos_of);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> hosts;
  std::set<std::string> seen;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 24);
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    std::string h = TakeHostName(in);
    if (IsListable(h) && seen.insert(h).second) hosts.push_back(h);
  }

  // A fresh listing.
  const std::vector<std::string> names = host::DosNamesOf(hosts);
  FUZZ_CHECK(names.size() == hosts.size());
  std::map<std::string, std::string> dos_of;
  for (size_t i = 0; i < hosts.size(); ++i) {
    FUZZ_CHECK(!names[i].empty());
    dos_of[hosts[i]] = names[i];
  }
  CheckNames(dos_of);
  CheckPlainKept(dos_of);

  // The same set in another order.
  std::vector<std::string> shuffled = hosts;
  std::reverse(shuffled.begin(), shuffled.end());
  if (shuffled.size() > 2)
    std::swap(shuffled[0], shuffled[shuffled.size() / 2]);
  const std::vector<std::string> again = host::DosNamesOf(shuffled);
  for (size_t i = 0; i < shuffled.size(); ++i) {
    FUZZ_CHECK(again[i] == dos_of[shuffled[i]]);
  }

  // A table that lives on: additions and removals.
  host::DosNameTable table;
  std::vector<std::pair<std::string, bool>> listing;
  for (const std::string& h : hosts) listing.emplace_back(h, h.size() % 2);
  table.AddListing(listing);
  FUZZ_CHECK(table.size() == hosts.size());
  for (const std::string& h : hosts) {
    const host::DosNameTable::Entry* e = table.Find(h);
    FUZZ_CHECK(e != nullptr && e->dos == dos_of[h] &&
               e->is_dir == (h.size() % 2 == 1));
  }
  while (in.remaining_bytes() > 0) {
    const std::map<std::string, std::string> before = [&] {
      std::map<std::string, std::string> m;
      for (const auto& [h, e] : table.entries()) m[h] = e.dos.str();
      return m;
    }();
    std::string changed;
    if (in.ConsumeBool() && !before.empty()) {
      auto it = before.begin();
      std::advance(it, in.ConsumeIntegralInRange<size_t>(0, before.size() - 1));
      changed = it->first;
      table.Remove(changed);
      FUZZ_CHECK(table.Find(changed) == nullptr);
    } else {
      changed = TakeHostName(in);
      if (!IsListable(changed)) continue;
      const bool present = before.count(changed) != 0;
      const std::string natural = table.NaturalName(changed);
      const std::string added = table.Add(changed, false);
      if (present) {
        FUZZ_CHECK(added == before.at(changed));
      } else {
        FUZZ_CHECK(!added.empty() && added == natural);
      }
    }
    for (const auto& [h, dos] : before) {
      if (h == changed) continue;
      const host::DosNameTable::Entry* e = table.Find(h);
      FUZZ_CHECK(e != nullptr && e->dos == dos);
    }
    CheckTable(table);
  }
  return 0;
}
