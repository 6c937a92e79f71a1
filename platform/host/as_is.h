#ifndef ZARNEL_PLATFORM_HOST_AS_IS_H_
#define ZARNEL_PLATFORM_HOST_AS_IS_H_

// A text in place with nothing to change is left as it is: no new file,
// no exchange, no flush, its inode and times untouched. Its run answers
// as the replacement would have, so a file it would have refused is
// refused all the same.

#include <sys/stat.h>

#include "platform/dos_codes.h"

namespace zarnel::platform::host {

// What the replacement of the file open as fd (st, in the directory open
// as dfd) would be refused with, found without making anything; kOk when
// it would not be, with errno set for a refusal. The file is locked as
// the replacement locks it. late: the replacement would meet it only at
// its commit, after the text's lines. sure: false where only trying
// tells (an extended attribute beyond user.* and ACLs, which the runner
// may not be allowed to set): the caller makes the replacement then.
DosError RefusalInPlace(int dfd, int fd, const struct stat& st, bool& late,
                        bool& sure);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_AS_IS_H_
