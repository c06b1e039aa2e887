// SPDX-License-Identifier: Apache-2.0
// A world of the local test network, made by the built sealwick-testnet in
// a temporary directory and served while the value lives: the end-to-end
// tests run the programs against it as a user would.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/process.h"
#include "testkit/files.h"

namespace sealwick::testing {

class TestNetwork {
 public:
  // initArgs: more arguments for init (e.g. --port).
  explicit TestNetwork(const std::vector<std::string>& initArgs = {});
  TestNetwork(const TestNetwork&) = delete;
  TestNetwork& operator=(const TestNetwork&) = delete;

  // Made and served; Problem() says why not.
  bool Ready() const;
  std::string Problem() const;

  std::filesystem::path dir() const { return tmp_ / "world"; }
  // world.json as written by init.
  const nlohmann::json& World() const { return world_; }
  BackgroundProgram& Server() { return *server_; }
  // A path of the world, absolute.
  std::string Path(const std::string& rel) const { return (dir() / rel).string(); }
  // "127.0.0.1%3A<port>": the domain of every DID and e-mail address.
  std::string Domain() const { return world_.value("domain", ""); }
  // The private key file of a recipient's key; empty when there is none.
  std::string RecipientKey(const std::string& name, const std::string& id) const;
  // What the world's env file sets, for running the programs.
  std::map<std::string, std::string> Env() const;

  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = {}) const;

 private:
  testkit::TempDir tmp_;
  RunResult init_;
  nlohmann::json world_;
  // Last, so that the server stops before its directory goes.
  std::unique_ptr<BackgroundProgram> server_;
  bool ready_ = false;
};

}  // namespace sealwick::testing
