#ifndef ZARNEL_DRIVER_RUN_OPTIONS_H_
#define ZARNEL_DRIVER_RUN_OPTIONS_H_

#include <string>

namespace zarnel::driver {

// What the long options ask of a run: the options table (app/front_door)
// fills it, and the program and the batch read the same struct. They never
// count as the DOS option: /cr or /lf is still needed.
struct RunOptions {
  bool in_place = false;   // every name an input, converted in place
  bool recursive = false;  // directories walked to any depth; in place
  // --recursive stays on the file system of each directory named.
  bool one_file_system = false;
  bool check = false;      // nothing written: what holds the character
  bool quiet = false;      // only questions, errors and their reasons
  // Each converted file takes the time of its conversion, not its own.
  bool touch = false;
  bool bytes = false;      // standard input as plain bytes, split-proof
  bool no_clobber = false;  // every existing output kept, not asked about
  bool force = false;       // every existing output replaced, not asked
  // --check's lines as the path's raw bytes, a NUL, the count: any name
  // survives a parser.
  bool null = false;
  int jobs = 0;            // --jobs as given; 0 when not given
  // The names from a list of NUL-separated names ("-": standard input).
  bool names_file_given = false;
  std::string names_file;
  // Files converted at once, decided from jobs before the run starts.
  int workers = 1;

  // Every name is an input, given beside the command tail as a list.
  bool UnixForm() const {
    return in_place || recursive || check || names_file_given;
  }
};

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_RUN_OPTIONS_H_
