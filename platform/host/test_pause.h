#ifndef ZARNEL_PLATFORM_HOST_TEST_PAUSE_H_
#define ZARNEL_PLATFORM_HOST_TEST_PAUSE_H_

// Named moments a test can stop the run at, so that a neighbour's change
// lands exactly there rather than by luck of timing.
//
// ZARNEL_TEST_PAUSE lists points, separated by commas, each "name" (every
// time the run passes it) or "name#N" (the Nth time only, from 1). At such
// a point the run stops itself with SIGSTOP, every thread with it, and goes
// on when continued; while one thread passes a point no other passes one,
// so nothing the stop should have held comes first. It can only stop this process, so it ships in every
// build; unset, a point costs one load of a flag.
//
// The points (each "before-" or "after-" the step), on the one-at-a-time
// way and on a --jobs worker alike:
//   look        the last check of the input before its exchange
//   exchange    the exchange of the new file with the input's name
//   recheck     the look after the exchange
//   carry       within it, the old file's attributes given to the new one
//   undo        the undo of an exchange found wrong
//   signal-undo the undo of a file exchanged ahead whose turn never came
//               (an ending signal, a break, an earlier file's failure)
//   final-copy  the copy of the new text into an output that is kept
//   relink      the relinking of another name of the file
//   lock-wait   the wait for another run's lock on an input
//   question    a question on the screen (an existing output to overwrite)
//   commit      a file's new text taken at its turn, on the main thread
// A point named "" is never armed: where a step is the last look only on
// some disks, the other disks pass it by that name.

namespace zarnel::platform::host {

void PauseAt(const char* point);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_TEST_PAUSE_H_
