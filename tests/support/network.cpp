// SPDX-License-Identifier: Apache-2.0
#include "support/network.h"

namespace sealwick::testing {

namespace {
// Makes a test world with the tool's init command, then keeps its serve command running as a
// background child. The other methods read the parsed world.json or run programs with the world's
// environment, so callers check Ready() first.
const char kTool[] = "sealwick-testnet";
}  // namespace

TestNetwork::TestNetwork(const std::vector<std::string>& initArgs) {
  std::vector<std::string> args = {"init", dir().string()};
  args.insert(args.end(), initArgs.begin(), initArgs.end());
  init_ = RunProgram(kTool, args);
  // Leaves server_ null and ready_ false, so Problem() shows only the output of init and Server()
  // must not be called.
  if (init_.exitCode != 0) return;
  world_ = nlohmann::json::parse(testkit::ReadFile(dir() / "world.json"));
  server_ = std::make_unique<BackgroundProgram>(kTool, std::vector<std::string>{"serve", dir()});
  ready_ = server_->WaitFor("Stop with Ctrl-C");
}

bool TestNetwork::Ready() const {
  return init_.exitCode == 0 && ready_;
}

std::string TestNetwork::Problem() const {
  return init_.out + init_.err + (server_ ? server_->Output() : "");
}

std::string TestNetwork::RecipientKey(const std::string& name, const std::string& id) const {
  for (const auto& r : world_.value("recipients", nlohmann::json::array()))
    if (r["name"] == name)
      for (const auto& k : r["keys"])
        if (k["id"] == id) return Path(k["path"]);
  return {};
}

std::map<std::string, std::string> TestNetwork::Env() const {
  // ProgramEnvironment drops a variable whose value is empty, so SSL_CERT_DIR is removed.
  return {{"SEALWICK_HOME", Path("home")},
          {"SSL_CERT_FILE", Path("tls/ca.pem")},
          {"SSL_CERT_DIR", ""},
          {"no_proxy", "127.0.0.1,localhost"},
          {"NO_PROXY", "127.0.0.1,localhost"}};
}

RunResult TestNetwork::Run(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input) const {
  // Empty input means /dev/null as standard input.
  return RunProgram(program, args, Env(), {}, input.empty() ? nullptr : &input);
}

}  // namespace sealwick::testing
