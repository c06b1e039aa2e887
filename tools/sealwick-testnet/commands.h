// SPDX-License-Identifier: Apache-2.0
// The four commands of sealwick-testnet. Each prints its own report and
// returns the exit code: 0 done, 1 failure, 2 rejected arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sealwick::testnet {

// Exit codes.
inline constexpr int kOK = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// port: nullopt for a free one.
int Init(const std::string& dir, std::optional<int> port, bool force);
// port: nullopt to keep the world's; latencyMs delays every authority answer.
int Serve(const std::string& dir, std::optional<int> port, int latencyMs);
// Each argument is a file (its sidecar beside it), a sidecar (its file
// beside it), a file followed by its sidecar, or a directory (every sidecar
// under it).
int Verify(const std::vector<std::string>& args);
int Open(const std::string& envelope, const std::string& keyFile, const std::string& out,
         bool force);

// An environment variable's value, or "" when it is not set. The tool reads
// its environment itself, like the programs' entry points; the library never
// does.
std::string Env(const std::string& name);

// Prints to standard output or standard error at once, whole.
void Print(const std::string& text);
void PrintError(const std::string& text);

}  // namespace sealwick::testnet
