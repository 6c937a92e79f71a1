#ifndef ZARNEL_PLATFORM_HOST_TEST_PAUSE_H_
#define ZARNEL_PLATFORM_HOST_TEST_PAUSE_H_

// Named moments a test can stop the run at, so that a neighbour's change
// lands exactly there rather than by luck of timing.
//
// ZARNEL_TEST_PAUSE lists points, separated by commas, each "name" (every
// time the run passes it) or "name#N" (the Nth time only, from 1). At such
// a point the run stops itself with SIGSTOP, every thread with it, and goes
// on when continued. It can only stop this process, so it ships in every
// build; unset, a point costs one load of a flag.
//
// The points (each "before-" or "after-" the step):
//   look        the check of the input just before its exchange
//   exchange    the exchange of the new file with the input's name
//   recheck     the look after the exchange
//   undo        the undo of an exchange found wrong
//   signal-undo the undo of a file exchanged ahead, on an ending signal
//   final-copy  the copy of the new text into an output that is kept
//   relink      the relinking of another name of the file
//   lock-wait   the wait for another run's lock on an input
//   question    the question before an existing output is overwritten
//   commit      a file's new text taken at its turn, on the main thread

namespace zarnel::platform::host {

void PauseAt(const char* point);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_TEST_PAUSE_H_
