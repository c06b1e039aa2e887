#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "testkit/tls_server.h"

extern char** environ;

namespace sealwick::testing {

std::filesystem::path TestdataDir() {
  return SEALWICK_TESTDATA_DIR;
}
std::filesystem::path BinDir() {
  return SEALWICK_BIN_DIR;
}

namespace {
void drain(int fd, std::string* out) {
  std::array<char, 65536> buf;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    out->append(buf.data(), static_cast<size_t>(n));
  }
  close(fd);
}
}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     const std::filesystem::path& workdir, const std::string* input) {
  RunOptions options;
  options.Env = env;
  options.Workdir = workdir;
  if (input != nullptr) options.Input = *input;
  return RunProgramWith(program, args, options);
}

namespace {

// argv and envp built before fork: the child may only make system calls.
struct Command {
  std::string exe;
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;

  Command(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env) {
    exe = (BinDir() / program).string();
    argStore.push_back(exe);
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The programs trust the loopback servers' authority unless a test
    // names other roots: the programs read their roots from their
    // environment, and the tests' process sets none.
    merged["SSL_CERT_FILE"] = testkit::TLSServer::CAFile();
    merged.erase("SSL_CERT_DIR");
    for (auto& [k, v] : env) {
      if (v.empty()) {
        merged.erase(k);
      } else {
        merged[k] = v;
      }
    }
    for (auto& [k, v] : merged) envStore.push_back(k + "=" + v);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

RunResult RunProgramWith(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  Command cmd(program, args, options.Env);
  const bool dropRoot = options.Unprivileged && geteuid() == 0;
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.Input) {
      dup2(inPipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(fd);
    if (!options.Workdir.empty() && chdir(options.Workdir.c_str()) != 0) _exit(127);
    if (options.FileSizeLimit) {
      rlimit lim{*options.FileSizeLimit, *options.FileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(127);
    }
    if (options.OpenFilesSoftLimit) {
      rlimit lim{};
      getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = *options.OpenFilesSoftLimit;
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(127);
    }
    signal(SIGXFSZ, options.IgnoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    if (dropRoot) {
      const uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
        _exit(kCannotDropPrivileges);
      }
    }
    execve(cmd.exe.c_str(), cmd.argv.data(), cmd.envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (options.Input) {
    std::thread writer([fd = inPipe[1], data = *options.Input] {
      // The program may stop reading early; a closed pipe is not an error here.
      signal(SIGPIPE, SIG_IGN);
      size_t off = 0;
      while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(fd);
    });
    writer.detach();
  } else {
    close(inPipe[1]);
  }
  // The killer gives up once the program has ended, and always before it is
  // reaped, so the signal can never reach another process given its pid.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::thread killer;
  if (options.KillAfter) {
    killer = std::thread([&, delay = *options.KillAfter] {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, delay, [&] { return ended; })) kill(pid, SIGKILL);
    });
  }
  RunResult result;
  std::thread errReader(drain, errPipe[0], &result.err);
  drain(outPipe[0], &result.out);
  errReader.join();
  if (killer.joinable()) {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_one();
    killer.join();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& prompt, const std::string& keys,
                          const std::filesystem::path& workdir) {
  using namespace std::chrono_literals;
  Command cmd(program, args, {});
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(127);
    execve(cmd.exe.c_str(), cmd.argv.data(), cmd.envp.data());
    _exit(127);
  }
  TerminalRun run;
  bool sent = keys.empty();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) run.shown.append(buf, static_cast<size_t>(n));
    }
    if (!sent && run.shown.find(prompt) != std::string::npos) {
      termios t{};  // keys count only once raw mode is on
      if (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) == 0) {
        if (write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size())) {
          sent = true;
        }
      }
    }
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      status = st;
      break;
    }
  }
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Collect what is left after the program ended.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    run.shown.append(buf, static_cast<size_t>(n));
  }
  close(master);
  run.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct BackgroundProgram::State {
  pid_t pid = -1;
  std::thread reader;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::string output;
  bool ended = false;  // the output pipe closed
  std::optional<int> exitCode;
};

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env)
    : state_(std::make_unique<State>()) {
  Command cmd(program, args, env);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execve(cmd.exe.c_str(), cmd.argv.data(), cmd.envp.data());
    _exit(127);
  }
  close(out[1]);
  state_->pid = pid;
  state_->reader = std::thread([st = state_.get(), fd = out[0]] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(st->mu);
      if (n <= 0) {
        st->ended = true;
        st->changed.notify_all();
        break;
      }
      st->output.append(buf, static_cast<size_t>(n));
      st->changed.notify_all();
    }
    close(fd);
  });
}

BackgroundProgram::~BackgroundProgram() {
  Stop(SIGTERM);
}

bool BackgroundProgram::WaitFor(const std::string& text, std::chrono::seconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, limit, [&] {
    return state_->output.find(text) != std::string::npos || state_->ended;
  }) && state_->output.find(text) != std::string::npos;
}

void BackgroundProgram::Signal(int sig) {
  if (!state_->exitCode) kill(state_->pid, sig);
}

int BackgroundProgram::Stop(int sig) {
  if (state_->exitCode) return *state_->exitCode;
  kill(state_->pid, sig);
  kill(state_->pid, SIGCONT);  // a stopped program would hold sig pending
  int status = 0;
  waitpid(state_->pid, &status, 0);
  if (state_->reader.joinable()) state_->reader.join();
  state_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *state_->exitCode;
}

std::string BackgroundProgram::Output() const {
  std::lock_guard lock(state_->mu);
  return state_->output;
}

}  // namespace sealwick::testing
