// SPDX-License-Identifier: Apache-2.0
// A small file system that fills up, for tests of what the programs do
// when the disk is full: a tmpfs of a few pages mounted over a directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace sealwick::testing {

// The first mount moves the calling thread into a mount namespace of its
// own (as root; otherwise into a user namespace as well, which works only
// while the process has a single thread), so nobody else sees the mount and
// it goes with the process. Programs the thread starts afterwards see it.
class SmallDisk {
 public:
  // A tmpfs of `bytes` (whole pages) over the empty directory dir; null
  // with the reason in *why when this machine can't make one.
  static std::unique_ptr<SmallDisk> Mount(const std::filesystem::path& dir, uint64_t bytes,
                                          std::string* why);
  ~SmallDisk();  // unmounts
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& Path() const { return dir_; }
  // Takes every free block with the file "filler" at the top.
  void Fill();
  // Gives `bytes` of the filler back, rounded up to whole pages.
  void Release(uint64_t bytes);
  // Removes the filler.
  void Empty();
  uint64_t FreeBytes() const;

 private:
  explicit SmallDisk(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path filler() const { return dir_ / "filler"; }

  std::filesystem::path dir_;
};

}  // namespace sealwick::testing

// In a test: `var`, a SmallDisk of 512 KiB over the directory `path` (made
// here), or a skip that says why there is none.
#define SMALL_DISK_OR_SKIP(var, path)                                            \
  std::string why_##var;                                                         \
  std::filesystem::create_directories(path);                                     \
  auto var = ::sealwick::testing::SmallDisk::Mount(path, 512 << 10, &why_##var); \
  if (!var)                                                                      \
  GTEST_SKIP() << "cannot mount a small tmpfs here (" << why_##var               \
               << "); it needs root or user namespaces"
