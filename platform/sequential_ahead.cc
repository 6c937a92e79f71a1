#include "platform/sequential_ahead.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos_services.h"

namespace zarnel::platform {

namespace {

using Kind = PureConversion::Kind;

class DosAhead : public AheadConversions {
 public:
  DosAhead(DosServices& dos, const PureConversion& pure)
      : dos_(dos), pure_(pure) {}

  size_t Window() const override { return 1; }
  void Queue(std::string_view path, bool alone) override {
    queued_.push_back({std::string(path), alone});
  }
  AheadOutcome Next() override {
    Queued q = std::move(queued_.front());
    queued_.pop_front();
    AheadOutcome out;
    if (!q.alone) Convert(q.path, out);
    return out;
  }

 private:
  struct Queued {
    std::string path;
    bool alone = false;
  };

  // Any failure leaves nothing made: the caller's own way meets it again
  // and reports it as it always does. The text goes through a block at a
  // time, as the conversion at its turn reads it: never the whole file.
  void Convert(const std::string& path, AheadOutcome& out) {
    Handle in = 0;
    if (dos_.Open(path, 0, in) != kOk) return;
    int64_t size = 0;
    std::vector<char> block(PureConversion::kHeadBlock);
    uint32_t got = 0;
    bool read = dos_.FileSize(in, size) == kOk && size >= 0 &&
                ReadBlock(in, size, block, got);
    Kind kind = read ? pure_.classify(block.data(), got) : Kind::kOrdinary;
    if (kind == Kind::kText && std::memchr(block.data(), 0, got) != nullptr)
      kind = Kind::kBinary;
    if (kind != Kind::kText) {
      dos_.Close(in);
      out.kind = kind;
      return;
    }
    size_t sep = path.find_last_of("\\:");
    std::string dir = path.substr(0, sep + 1);
    Handle made = 0;
    ReplacementId id = 0;
    DosError begun = kFileExists;
    for (int tries = 0; begun == kFileExists && tries < 100; ++tries) {
      std::string temp = dir + std::to_string(90000000 + next_++) + ".$$$";
      begun = dos_.BeginReplacement(path, in, temp, made, id);
    }
    uint32_t stamp = 0;
    bool done = begun == kOk && dos_.GetStamp(in, stamp) == kOk;
    std::vector<char> converted(block.size());
    int64_t written = 0;
    bool binary = false;
    for (int64_t left = size; done && got > 0;) {
      size_t n = pure_.convert(block.data(), got, converted.data());
      written += int64_t(n);
      uint32_t moved = 0;
      done = dos_.Write(made, converted.data(), uint32_t(n), moved) == kOk &&
             moved == n;
      left -= got;
      got = 0;
      if (done) done = ReadBlock(in, left, block, got);
      // A NUL past the first block: a binary after all, left as it is.
      if (done && std::memchr(block.data(), 0, got) != nullptr) {
        binary = true;
        done = false;
      }
    }
    if (done && !pure_.touch) done = dos_.SetStamp(made, stamp) == kOk;
    if (begun == kOk) done = dos_.Close(made) == kOk && done;
    dos_.Close(in);
    if (!done) {
      if (begun == kOk) dos_.AbandonReplacement(id);
      if (binary) out.kind = Kind::kBinary;
      return;
    }
    out.kind = Kind::kText;
    out.size = size;
    out.written = written;
    out.id = id;
  }

  // The next block of the left bytes into block, all of it or up to its
  // size; false when the file gives fewer than it said it holds.
  bool ReadBlock(Handle in, int64_t left, std::vector<char>& block,
                 uint32_t& got) {
    got = uint32_t(std::min<int64_t>(left, int64_t(block.size())));
    for (uint32_t have = 0, moved = 0; have < got; have += moved) {
      if (dos_.Read(in, block.data() + have, got - have, moved) != kOk ||
          moved == 0)
        return false;
    }
    return true;
  }

  DosServices& dos_;
  PureConversion pure_;
  std::deque<Queued> queued_;
  uint32_t next_ = 1;
};

}  // namespace

std::unique_ptr<AheadConversions> SequentialAhead(DosServices& dos,
                                                  const PureConversion& pure) {
  return std::make_unique<DosAhead>(dos, pure);
}

}  // namespace zarnel::platform
