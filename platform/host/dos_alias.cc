#include "platform/host/dos_alias.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/dos_names.h"

namespace zarnel::platform::host {
namespace {

constexpr uint32_t kMaxAliasNumber = 999999;

// Every name is checked character by character: one table look each.
constexpr auto kValidChars = [] {
  std::array<bool, 256> valid{};
  for (int c = 'A'; c <= 'Z'; ++c) valid[c] = valid[c + 32] = true;
  for (int c = '0'; c <= '9'; ++c) valid[c] = true;
  for (char c : std::string_view("!#$%&'()-@^_`{}~"))
    valid[static_cast<unsigned char>(c)] = true;
  return valid;
}();

bool IsValidChar(char c) { return kValidChars[static_cast<unsigned char>(c)]; }

std::string GroupKey(const AliasGroup& g) { return g.basis + "." + g.ext; }

// The number of an alias "BAS~N.EXT", or 0 when the name has no such form.
// Also where its number begins (at the tilde) and ends (at the dot or the
// end), for a caller that wants its basis and extension.
uint32_t AliasNumber(std::string_view dos, size_t* tilde_at = nullptr,
                     size_t* end_at = nullptr) {
  size_t tilde = dos.rfind('~');
  if (tilde == std::string_view::npos) return 0;
  size_t end = dos.find('.', tilde);
  if (end == std::string_view::npos) end = dos.size();
  if (end == tilde + 1 || end - tilde - 1 > 6) return 0;
  uint32_t n = 0;
  for (size_t i = tilde + 1; i < end; ++i) {
    if (dos[i] < '0' || dos[i] > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(dos[i] - '0');
  }
  if (tilde_at) *tilde_at = tilde;
  if (end_at) *end_at = end;
  return n;
}

}  // namespace

std::string DosKey(std::string_view name) {
  FcbName fcb = ToFcbName(name);
  return std::string(fcb.data(), fcb.size());
}

std::string NameOfKey(std::string_view key) {
  std::string_view name = key.substr(0, 8);
  std::string_view ext = key.substr(8);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
  std::string out(name);
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

std::string PlainDosName(std::string_view host) {
  if (host.empty() || host[0] == '.') return {};
  size_t dot = host.find('.');
  std::string_view base = host.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  if (base.empty() || base.size() > 8) return {};
  if (dot != std::string_view::npos && (ext.empty() || ext.size() > 3))
    return {};
  for (char c : base)
    if (!IsValidChar(c)) return {};
  for (char c : ext)
    if (!IsValidChar(c)) return {};
  if (IsDeviceName(host)) return {};
  std::string out(host);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

AliasGroup AliasGroupOf(std::string_view host) {
  while (!host.empty() && host[0] == '.') host.remove_prefix(1);
  size_t dot = host.rfind('.');
  std::string_view base = host.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  auto squeeze = [](std::string_view in, size_t limit) {
    std::string out;
    for (char c : in) {
      if (out.size() == limit) break;
      if (c == ' ' || c == '.') continue;
      out += IsValidChar(c) ? AsciiUpper(c) : '_';
    }
    return out;
  };
  AliasGroup g{squeeze(base, 6), squeeze(ext, 3)};
  if (g.basis.empty()) g.basis.push_back('_');
  return g;
}

std::string AliasName(const AliasGroup& group, uint32_t n) {
  if (n == 0 || n > kMaxAliasNumber) return {};
  std::string digits = std::to_string(n);
  size_t keep = std::min(group.basis.size(), 7 - digits.size());
  std::string out;
  out.reserve(12);
  out.append(group.basis, 0, keep);
  out += '~';
  out += digits;
  if (!group.ext.empty()) {
    out += '.';
    out += group.ext;
  }
  return out;
}

NodePool::NodePool(size_t size) : size_(std::max(size, sizeof(Free))) {
  size_ = (size_ + alignof(std::max_align_t) - 1) &
          ~(alignof(std::max_align_t) - 1);
}

NodePool::~NodePool() {
  for (char* piece : pieces_) ::operator delete(piece);
}

void* NodePool::Take() {
  if (Free* f = free_) {
    free_ = f->next;
    return f;
  }
  if (size_t(fresh_end_ - fresh_) < size_) {
    constexpr size_t kPiece = 64 * 1024;
    size_t bytes = std::max(kPiece / size_, size_t{1}) * size_;
    pieces_.push_back(static_cast<char*>(::operator new(bytes)));
    fresh_ = pieces_.back();
    fresh_end_ = fresh_ + bytes;
  }
  void* block = fresh_;
  fresh_ += size_;
  return block;
}

void NodePool::Give(void* block) { free_ = new (block) Free{free_}; }

void DosNameTable::AddListing(std::vector<std::pair<std::string, bool>> hosts) {
  std::sort(hosts.begin(), hosts.end());
  std::vector<std::pair<std::string, bool>*> rest;
  // In byte order each new entry goes right after the one before it. The
  // names move into the table: a host already there loses only its copy.
  Map::iterator next = entries_.begin();
  for (auto& h : hosts) {
    std::string plain = PlainDosName(h.first);
    std::string key = plain.empty() ? std::string() : DosKey(plain);
    if (plain.empty() || by_key_.Contains(key)) {
      rest.push_back(&h);
      continue;
    }
    size_t before = entries_.size();
    auto at = entries_.emplace_hint(next, std::move(h.first),
                                    Entry{std::move(plain), h.second});
    next = std::next(at);
    if (entries_.size() != before) by_key_.Insert(std::move(key), &*at);
  }
  // The aliases, in byte order of their hosts too.
  DropDoubtfulHints();
  next = entries_.begin();
  for (auto* h : rest) {
    size_t before = entries_.size();
    auto at =
        entries_.emplace_hint(next, std::move(h->first), Entry{{}, h->second});
    next = std::next(at);
    if (entries_.size() == before) continue;  // there already: left alone
    AliasGroup g = AliasGroupOf(at->first);
    std::string group_key = GroupKey(g);
    uint32_t n = 0;
    std::string key;
    std::string alias = NextAlias(g, group_key, &n, &key);
    if (alias.empty()) {
      next = entries_.erase(at);  // no name left in its group
      continue;
    }
    at->second.dos = std::move(alias);
    by_key_.Insert(std::move(key), &*at);
    hint_[std::move(group_key)] = n + 1;
  }
}

std::string DosNameTable::NextAlias(std::string_view host, uint32_t* n) const {
  AliasGroup g = AliasGroupOf(host);
  return NextAlias(g, GroupKey(g), n);
}

std::string DosNameTable::NextAlias(const AliasGroup& g,
                                    const std::string& group_key, uint32_t* n,
                                    std::string* key) const {
  auto hint = hints_doubtful_ ? hint_.end() : hint_.find(group_key);
  for (uint32_t i = hint == hint_.end() ? 1 : hint->second;; ++i) {
    std::string alias = AliasName(g, i);
    if (alias.empty()) return {};
    std::string alias_key = DosKey(alias);
    if (!by_key_.Contains(alias_key)) {
      if (n) *n = i;
      if (key) *key = std::move(alias_key);
      return alias;
    }
  }
}

std::string DosNameTable::NaturalName(std::string_view host) const {
  std::string plain = PlainDosName(host);
  if (!plain.empty() && !by_key_.Contains(DosKey(plain))) return plain;
  return NextAlias(host, nullptr);
}

std::string DosNameTable::Add(const std::string& host, bool is_dir) {
  // Bind refuses a host name that is there: asked only when it fails.
  std::string plain = PlainDosName(host);
  if (!plain.empty() && Bind(host, plain, is_dir)) return plain;
  if (const Entry* e = Find(host)) return e->dos.str();
  return AddAlias(host, is_dir);
}

void DosNameTable::DropDoubtfulHints() {
  if (!hints_doubtful_) return;
  hint_.clear();
  hints_doubtful_ = false;
}

std::string DosNameTable::AddAlias(const std::string& host, bool is_dir) {
  DropDoubtfulHints();
  AliasGroup g = AliasGroupOf(host);
  std::string group_key = GroupKey(g);
  uint32_t n = 0;
  std::string alias = NextAlias(g, group_key, &n);
  if (alias.empty()) return {};
  Bind(host, alias, is_dir);
  hint_[std::move(group_key)] = n + 1;
  return alias;
}

// The entries that stayed are marked where they are, and the others go
// at the end: a big directory read again is never held twice. Not moved
// from map to map: this C++ library's node handle keeps its copy of the
// allocator after an insert, and with it the whole pool.
void DosNameTable::Renewal::Saw(std::string_view host, bool is_dir) {
  auto it = table_.entries_.find(host);
  if (it == table_.entries_.end()) {
    newcomers_.emplace_back(std::string(host), is_dir);
    return;
  }
  Entry& e = it->second;
  if (e.seen) return;
  e.seen = true;
  if (e.is_dir != is_dir) turned_.push_back(&e);
}

void DosNameTable::Renewal::Finish() {
  Map& entries = table_.entries_;
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->second.seen) {
      it->second.seen = false;
      ++it;
    } else {
      it = table_.Forget(it);
    }
  }
  for (Entry* e : turned_) e->is_dir = !e->is_dir;
  table_.AddListing(std::move(newcomers_));
  done_ = true;
}

DosNameTable::Renewal::~Renewal() {
  if (done_) return;
  for (auto& [host, e] : table_.entries_) e.seen = false;
}

bool DosNameTable::Bind(const std::string& host, const std::string& dos,
                        bool is_dir) {
  std::string key = DosKey(dos);
  if (by_key_.Contains(key)) return false;
  auto [it, fresh] = entries_.emplace(host, Entry{dos, is_dir});
  if (!fresh) return false;
  by_key_.Insert(std::move(key), &*it);
  return true;
}

void DosNameTable::Remove(const std::string& host) {
  auto it = entries_.find(host);
  if (it != entries_.end()) Forget(it);
}

DosNameTable::Map::iterator DosNameTable::Forget(Map::iterator it) {
  const std::string& host = it->first;
  const std::string dos = it->second.dos.str();
  by_key_.Erase(DosKey(dos));
  // A freed alias number is the smallest free one again: in the group of
  // the entry, and in the one group the name itself spells when its basis
  // is whole (a plain "READ~1.TXT" holds READ's first).
  size_t tilde = 0, end = 0;
  if (uint32_t n = AliasNumber(dos, &tilde, &end)) {
    auto lower = [&](const AliasGroup& g) {
      if (AliasName(g, n) != dos) return;
      auto hint = hint_.find(GroupKey(g));
      if (hint != hint_.end() && hint->second > n) hint->second = n;
    };
    lower(AliasGroupOf(host));
    size_t digits = end - tilde - 1;
    if (tilde > 0 && (digits == 1 || tilde + digits < 7)) {
      lower({dos.substr(0, tilde),
             end == dos.size() ? std::string() : dos.substr(end + 1)});
    } else if (tilde > 0) {
      hints_doubtful_ = true;
    }
  }
  return entries_.erase(it);
}

const DosNameTable::Entry* DosNameTable::Find(std::string_view host) const {
  auto it = entries_.find(host);
  return it == entries_.end() ? nullptr : &it->second;
}

const DosNameTable::Item* DosNameTable::ItemOfKey(
    const std::string& key) const {
  const Item* const* item = by_key_.Find(key);
  return item ? *item : nullptr;
}

}  // namespace zarnel::platform::host
