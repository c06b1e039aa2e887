// SPDX-License-Identifier: Apache-2.0
#include "support/small_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace sealwick::testing {
namespace {

// Gives a test a tiny tmpfs that can be driven to full and partly freed again. Mount first puts
// the calling thread into a private mount namespace, then mounts the tmpfs; the returned object's
// destructor unmounts it. Fill, Release and Empty all work on one filler file, whose length
// decides how much space is left for the program under test.
bool writeProc(const char* path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  f.flush();
  // The flush comes first because a refused write shows up only when the buffered text reaches the
  // kernel.
  return static_cast<bool>(f);
}

// Moves the calling thread into a mount namespace of its own, once; the
// reason when that is not possible.
std::string privateMounts() {
  // Per thread, because unshare moves only the calling thread. A failure is remembered too, so
  // later calls return the same reason without trying again.
  static thread_local std::string done = "not yet";
  if (done != "not yet") return done;
  // Read before unshare: inside a new user namespace the ids have no mapping until the files below
  // are written.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0)
      return done = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return done = std::string("not root, and no user namespace: ") + std::strerror(errno);
    // The order matters: without privileges the kernel accepts gid_map only after setgroups is
    // denied. Each map covers a single id, so root inside stands for the caller outside.
    if (!writeProc("/proc/self/setgroups", "deny") ||
        !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return done = "cannot map the user in the new user namespace";
  }
  // Nothing mounted here may reach the namespace we came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return done = std::string("making mounts private: ") + std::strerror(errno);
  return done = "";
}

}  // namespace

std::unique_ptr<SmallDisk> SmallDisk::Mount(const std::filesystem::path& dir, uint64_t bytes,
                                            std::string* why) {
  if (std::string reason = privateMounts(); !reason.empty()) {
    *why = reason;
    return nullptr;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    *why = std::string("mount -t tmpfs: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SmallDisk>(new SmallDisk(dir));
}

SmallDisk::~SmallDisk() {
  // A lazy unmount detaches the directory at once, even if a file on it is still open.
  umount2(dir_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() {
  // Appending lets a second Fill after Release carry on from the filler's shortened end.
  int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create the filler");
  const std::vector<char> page(4096, 'f');
  // A short write still counts as progress; the loop ends at the first write that stores nothing,
  // normally because the disk is full.
  while (write(fd, page.data(), page.size()) > 0) {
  }
  close(fd);
}

void SmallDisk::Release(uint64_t bytes) {
  const uint64_t pages = (bytes + 4095) / 4096;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(filler(), ec);
  if (ec) throw std::runtime_error("no filler to release");
  // Whole pages are kept, and asking for more than the filler holds leaves it empty. With a filler
  // of 128 pages, Release(5000) gives back 2 pages and keeps 126, which is 516096 bytes.
  const uint64_t kept = size / 4096 > pages ? (size / 4096 - pages) * 4096 : 0;
  if (truncate(filler().c_str(), static_cast<off_t>(kept)) != 0)
    throw std::runtime_error("cannot shorten the filler");
}

void SmallDisk::Empty() {
  std::filesystem::remove(filler());
}

uint64_t SmallDisk::FreeBytes() const {
  struct statvfs st {};
  // A failed query reads the same as a full disk.
  if (statvfs(dir_.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace sealwick::testing
