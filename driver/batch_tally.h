#ifndef ZARNEL_DRIVER_BATCH_TALLY_H_
#define ZARNEL_DRIVER_BATCH_TALLY_H_

#include <cstddef>
#include <string_view>

#include "driver/convert_file.h"
#include "platform/termination.h"

namespace zarnel::driver {

// What a Unix-form run did with each file it met, for the line that ends
// it, and the code of its first failure, which is its exit status.
struct BatchTally {
  bool check = false;  // counting only: "to convert" rather than "converted"
  size_t converted = 0;
  size_t unchanged = 0;
  size_t skipped = 0;
  size_t failed = 0;
  int first_failure = 0;

  void Count(FileOutcome outcome);
  void Failed(int code) {
    ++failed;
    if (first_failure == 0) first_failure = code;
  }
  size_t total() const { return converted + unchanged + skipped + failed; }
};

// The line of a file not done: "zarnel: path: reason, not converted",
// shown quiet or not, with the host's reason where it gave one.
void ReportFileFailed(std::string_view shown_path,
                      const platform::FileFailure& failure, bool check);

// "zarnel: N converted, N unchanged, N skipped, N failed", where the run
// met more than one file and is not quiet.
void ReportTally(const BatchTally& tally);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_BATCH_TALLY_H_
