// SPDX-License-Identifier: Apache-2.0
// init: a new world in a directory that is empty or does not exist yet.
#include <filesystem>

#include "commands.h"
#include "fileio/fileio.h"
#include "signdir/collect.h"
#include "testkit/tls_server.h"
#include "text/format.h"
#include "world.h"

namespace sealwick::testnet {
namespace {

namespace fs = std::filesystem;
using text::Format;

// The iterator built with an error code equals the end iterator both for an empty directory and
// for one that cannot be opened. The check of ec tells the two apart, so an unreadable directory
// counts as not empty and Init refuses it without --force.
bool emptyDir(const fs::path& dir) {
  std::error_code ec;
  return fs::directory_iterator(dir, ec) == fs::directory_iterator() && !ec;
}

// Removes the world's own entries; anything else in the directory stays.
void removeWorld(const fs::path& dir) {
  std::error_code ec;
  // One ec is reused and never looked at: an entry that is missing or cannot be removed does not
  // keep the loop from trying the rest.
  for (const std::string& name : Entries()) fs::remove_all(dir / name, ec);
}

std::string summary(const std::string& dir, const World& w) {
  std::string out = Format("Created a Sealwick test network in %s\n", dir);
  out += Format("  %-12s %d (%s)\n", "port", w.Port, w.URL);
  out += Format("  %-12s %s: profiles \"ed\" (Ed25519) and \"pq\" (Ed25519 and ML-DSA-44),\n",
                "home", PathIn(dir, w.Home));
  out += Format("  %-12s %d timestamp authorities, all required\n", "", w.Authorities.size());
  out += Format("  %-12s %s (profile \"pq\"; %s signs as \"pq\")\n", "signer", w.Signer.DID,
                w.Signer.Email);
  if (!w.Signer.EdDID.empty())
    out += Format("  %-12s %s (profile \"ed\": no post-quantum key)\n", "signer", w.Signer.EdDID);
  for (const Recipient& r : w.Recipients) {
    // Gives "1 key" but "0 keys" and "2 keys".
    std::string keys = Format("%d key%s", r.Keys.size(), r.Keys.size() == 1 ? "" : "s");
    if (!r.Email.empty()) keys += Format(", e-mail %s", r.Email);
    out += Format("  %-12s %s (%s)\n", "recipient", r.DID, keys);
  }
  for (const Authority& a : w.Authorities)
    out += Format("  %-12s %s at %s\n", "authority", a.DID, a.Endpoint);
  out += Format("Start it with:  sealwick-testnet serve %s\n", dir);
  out += Format("and use it from a shell with:  . %s/%s\n", dir, kEnvFile);
  return out;
}

}  // namespace

int Init(const std::string& dirArg, std::optional<int> port, bool force) {
  auto absolute = signdir::absolutePath(dirArg, Env("PWD"));
  if (!absolute) {
    PrintError(Format("Error: %v\n", absolute.error()));
    return kFailed;
  }
  const std::string& dirText = *absolute;
  const fs::path dir = dirText;
  std::error_code ec;
  // Taken before MakeDirs, because afterwards the directory is there in either case. The cleanup
  // after a failed Create depends on knowing which it was.
  const bool existed = fs::exists(dir, ec);
  if (existed && !fs::is_directory(dir, ec)) {
    PrintError(Format("Error: %s exists and is not a directory\n", dirText));
    return kFailed;
  }
  if (existed && !emptyDir(dir)) {
    if (!force) {
      PrintError(
          Format("Error: %s exists and is not empty; --force replaces a world in it\n", dirText));
      return kFailed;
    }
    // The directory is not checked for emptiness again, so foreign files may remain beside the new
    // world.
    removeWorld(dir);
  }
  if (auto st = fileio::MakeDirs(dirText, 0700); !st) {
    PrintError(Format("Error: cannot create %s: %v\n", dirText, st.error()));
    return kFailed;
  }

  // No port and port 0 both ask for a free one.
  errors::Result<int> chosen =
      port && *port != 0 ? errors::Result<int>(*port) : testkit::FreeLoopbackPort();
  // A failure to find a port is turned into a failed world, so both errors go through the single
  // cleanup below.
  errors::Result<World> world =
      chosen ? Create(dirText, *chosen) : errors::Result<World>(errors::Fail(chosen.error()));
  if (!world) {
    // A directory that was there before is kept along with its foreign files, and just the world's
    // entries go. One that this run created is removed whole.
    if (existed) {
      removeWorld(dir);
    } else {
      fs::remove_all(dir, ec);
    }
    PrintError(Format("Error: cannot create the world: %v\n", world.error()));
    return kFailed;
  }
  Print(summary(dirText, *world));
  return kOK;
}

}  // namespace sealwick::testnet
