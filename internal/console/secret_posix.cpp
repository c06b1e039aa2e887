// SPDX-License-Identifier: Apache-2.0
// The controlling terminal through /dev/tty.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "console/secret.h"

namespace sealwick::console {

bool HasTerminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

errors::Status ReadSecretLine(std::string_view prompt, std::string* out) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::Wrap(errors::FromErrno(errno), "no terminal"));
  termios saved{};
  const bool tty = tcgetattr(fd, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSANOW, not TCSAFLUSH: a second line typed ahead (the passphrase
    // again) must survive the switch.
    tcsetattr(fd, TCSANOW, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  out->clear();
  errors::Status st;
  for (;;) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      st = errors::Fail(errors::Wrap(errors::FromErrno(errno), "cannot read the terminal"));
      break;
    }
    if (n == 0) {
      if (out->empty()) st = errors::Fail(errors::New("end of input on the terminal"));
      break;
    }
    if (c == '\n') break;
    if (c != '\r') out->push_back(c);
  }
  if (tty) tcsetattr(fd, TCSANOW, &saved);
  ::close(fd);
  return st;
}

void KeepOutOfCoreFiles() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // A core_pattern pipe may ignore the limit; a process that is not
  // dumpable gets no core at all (and no ptrace from its own user).
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace sealwick::console
