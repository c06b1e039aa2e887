// SPDX-License-Identifier: Apache-2.0
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "testkit/tls_server.h"

// Starts programs as child processes in a controlled environment and collects their output and
// exit codes. A program can run to its end over pipes, run on a pseudo-terminal with keys typed
// after a prompt, or stay in the background until stopped. Each way builds a Command before it
// forks, then asks a StartReport whether execve succeeded, and only then reads output. The parent
// must close its copies of the child's pipe ends, or the reads would never see end of file.
extern char** environ;

namespace sealwick::testing {

std::filesystem::path TestdataDir() {
  return SEALWICK_TESTDATA_DIR;
}
std::filesystem::path BinDir() {
  return SEALWICK_BIN_DIR;
}

std::optional<std::filesystem::path> WindowsBuild() {
  const char* dir = std::getenv("SEALWICK_TEST_WINDOWS_BUILD");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  // Absolute: a test may start the program in another directory.
  return std::filesystem::absolute(dir);
}

bool UnderWine() {
  return WindowsBuild().has_value();
}

// Resolves nothing, so the path must already be absolute: under wine, /tmp/a becomes Z:/tmp/a, the
// drive through which wine shows the Unix root.
std::string MadeAbsolute(const std::filesystem::path& path) {
  return (UnderWine() ? "Z:" : "") + path.string();
}

// Builds the environment in layers, later ones winning: what this process has, then the fixed
// settings, then extra. A test can therefore override even TERM or SSL_CERT_FILE.
std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Splits at the first '=', so A=b=c gives the name A and the value b=c.
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  merged["TERM"] = "xterm";
  merged.erase("NO_COLOR");
  merged.erase("COLORTERM");
  if (UnderWine()) merged["LC_ALL"] = "C.UTF-8";
  // The programs trust the loopback servers' authority unless a test
  // names other roots: the programs read their roots from their
  // environment, and the tests' process sets none.
  merged["SSL_CERT_FILE"] = testkit::TLSServer::CAFile();
  merged.erase("SSL_CERT_DIR");
  for (auto& [k, v] : extra) {
    // An empty value means removal, so extra cannot pass on a variable that is set but empty.
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

namespace {
// Takes over fd and closes it. End of file comes only when every copy of the write end is closed,
// including copies inherited by the program's own children.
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
  // A null input leaves Input unset and the program reads /dev/null; a pointer to an empty string
  // gives it a pipe that is closed without data.
  if (input != nullptr) options.Input = *input;
  return RunProgramWith(program, args, options);
}

namespace {

bool shipped(const std::filesystem::path& path) {
  static const std::array<std::string_view, 5> kShipped = {"sealwick-sign-dir", "sealwick-encrypt",
                                                           "sealwick-verify", "sealwick-decrypt",
                                                           "sealwick-setup"};
  const std::string name = path.filename().string();
  // The directory is compared as written, so a ReachableCopy, which lies in a temporary directory,
  // does not count as shipped and starts natively.
  return std::ranges::find(kShipped, name) != kShipped.end() && path.parent_path() == BinDir();
}

// Needed because execve does not search PATH. With PATH=/a:/b it tries /a/name, then /b/name, and
// takes the first that access() reports as executable.
std::string findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  throw std::runtime_error(name + " is not on PATH");
}

// argv and envp built before fork: the child may only make system calls.
// With a Windows build named, the shipped programs start as its .exe files
// under wine; helper programs (the test network) stay native.
struct Command {
  std::string exe;
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;

  Command(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env)
      : Command(BinDir() / program, args, env) {}

  Command(const std::filesystem::path& path, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env) {
    if (auto windows = WindowsBuild(); windows && shipped(path)) {
      exe = findInPath("wine");
      argStore.push_back(exe);
      argStore.push_back((*windows / path.filename()).string() + ".exe");
    } else {
      exe = path.string();
      argStore.push_back(exe);
    }
    argStore.insert(argStore.end(), args.begin(), args.end());
    // The pointers are taken only once argStore is complete: a later push_back could move the
    // strings and leave argv dangling. For the same reason a Command must not be copied, as the
    // copy's argv would still point into the original.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    envStore = ProgramEnvironment(env);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// The child's side of a start: what failed before the program ran, sent
// to the parent over a close-on-exec pipe, so that a start that never
// reached the program cannot pass for the program's own exit code.
enum class StartStep : int { kChdir = 1, kLimit, kDropPrivileges, kExec };

const char* stepName(StartStep step) {
  switch (step) {
    case StartStep::kChdir:
      return "chdir";
    case StartStep::kLimit:
      return "setrlimit";
    case StartStep::kDropPrivileges:
      return "dropping privileges";
    case StartStep::kExec:
      return "exec";
  }
  return "start";
}

[[noreturn]] void failStart(int reportFd, StartStep step) {
  // errno is read before write, which could change it. The two ints are far below the size a pipe
  // writes atomically, so the parent gets the whole report or none.
  const int report[2] = {static_cast<int>(step), errno};
  ssize_t ignored = write(reportFd, report, sizeof report);
  (void)ignored;
  // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
  // otherwise run or be flushed twice.
  _exit(127);
}

class StartReport {
 public:
  StartReport() {
    // A successful execve closes the child's write end by itself, and the parent reads that end of
    // file as success.
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~StartReport() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  StartReport(const StartReport&) = delete;
  StartReport& operator=(const StartReport&) = delete;

  int childFd() const { return fds_[1]; }

  // In the parent, right after fork: nothing when the program is running,
  // else the step that failed (the child has then exited; it is reaped here).
  std::optional<std::pair<StartStep, int>> Wait(pid_t pid) {
    // While the parent held its own write end, the read below could not reach end of file and
    // would block for good. The -1 keeps the destructor from closing the number again.
    close(fds_[1]);
    fds_[1] = -1;
    int report[2] = {0, 0};
    ssize_t n;
    do {
      n = read(fds_[0], report, sizeof report);
    } while (n < 0 && errno == EINTR);
    // Zero bytes mean that execve closed the pipe, so the program is running.
    if (n != static_cast<ssize_t>(sizeof report)) return std::nullopt;
    // After a reported failure the pid is gone, so callers must not wait for it or signal it.
    waitpid(pid, nullptr, 0);
    return std::pair{static_cast<StartStep>(report[0]), report[1]};
  }

 private:
  int fds_[2] = {-1, -1};
};

[[noreturn]] void throwStartFailure(const std::string& exe, StartStep step, int err) {
  throw std::runtime_error("could not start " + exe + ": " + stepName(step) + ": " +
                           std::strerror(err));
}

// Checks the execute bit for others on the path and on each directory above it. /root/build fails
// if /root has mode 0700, whatever the mode of build.
bool reachableByOthers(const std::filesystem::path& path) {
  for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    // The parent of "/" is "/" again, so without this the loop would not end.
    if (p == p.root_path()) break;
  }
  return true;
}

// A copy of the program in a fresh directory every user may enter: the
// build tree may lie where an unprivileged user cannot reach it (a
// checkout in root's home, mode 0700).
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::filesystem::path& program) {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "sealwick-program-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the directory with mode 0700, which
    // is why the permissions are widened below.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    namespace fs = std::filesystem;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    if (!reachableByOthers(dir_)) {
      // The destructor does not run for a constructor that throws, so the directory is removed
      // here.
      fs::remove_all(dir_);
      throw std::runtime_error(
          "the temporary directory " + dir_.parent_path().string() +
          " cannot be entered by other users, so a program cannot be run there as an "
          "unprivileged user: set TMPDIR to a directory every user may enter (such as /tmp)");
    }
    path_ = dir_ / program.filename();
    fs::copy_file(program, path_);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~ReachableCopy() {
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_, path_;
};

}  // namespace

RunResult RunProgramWith(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  // A process that is not root has no privileges to drop, so it needs neither the copy nor the
  // change of user.
  const bool dropRoot = options.Unprivileged && geteuid() == 0;
  const std::filesystem::path built =
      program.find('/') == std::string::npos ? BinDir() / program : std::filesystem::path(program);
  // Lives until this function returns, so the copied file is there for the whole run.
  std::optional<ReachableCopy> copy;
  if (dropRoot) copy.emplace(built);
  Command cmd(copy ? copy->path() : built, args, options.Env);
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) throw std::runtime_error("pipe failed");
  StartReport report;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = report.childFd();
    if (options.Input) {
      dup2(inPipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // These pipes are not close-on-exec. If the program kept the write end of its own input pipe,
    // it would never see end of file on standard input.
    for (int p : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(p);
    if (!options.Workdir.empty() && chdir(options.Workdir.c_str()) != 0) {
      failStart(fd, StartStep::kChdir);
    }
    if (options.FileSizeLimit) {
      // Sets the soft and the hard limit, so an unprivileged program cannot raise it again.
      rlimit lim{*options.FileSizeLimit, *options.FileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) failStart(fd, StartStep::kLimit);
    }
    if (options.OpenFilesSoftLimit) {
      rlimit lim{};
      getrlimit(RLIMIT_NOFILE, &lim);
      // Only the soft limit changes; the program may still raise it up to the hard limit it
      // inherited.
      lim.rlim_cur = *options.OpenFilesSoftLimit;
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) failStart(fd, StartStep::kLimit);
    }
    // An ignored signal stays ignored across execve, and a write past the limit then fails with
    // EFBIG instead of killing the program. SIG_DFL undoes a disposition inherited from this
    // process.
    signal(SIGXFSZ, options.IgnoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    if (dropRoot) {
      const uid_t nobody = 65534;
      // The user id goes last, because after setuid the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
        failStart(fd, StartStep::kDropPrivileges);
      }
    }
    execve(cmd.exe.c_str(), cmd.argv.data(), cmd.envp.data());
    failStart(fd, StartStep::kExec);
  }
  if (auto failed = report.Wait(pid)) {
    for (int p : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) close(p);
    // Returned as a result of its own, so that a caller can tell a system that refuses the change
    // of user from a failed start, which throws.
    if (failed->first == StartStep::kDropPrivileges)
      return RunResult{kCannotDropPrivileges, {}, {}};
    throwStartFailure(cmd.exe, failed->first, failed->second);
  }
  // Without these closes the parent would hold write ends itself, and drain would wait for ever.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (options.Input) {
    // Writing from this thread could deadlock: with a large input, the program may block on a full
    // output pipe that nobody reads yet. The thread is detached and may outlive this call, so it
    // owns copies of the descriptor and the data.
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
      // wait_for returns false only if the delay passes with ended still false. The signal is sent
      // with mu held, so ended cannot be set between the check and the kill.
      if (!cv.wait_for(lock, delay, [&] { return ended; })) kill(pid, SIGKILL);
    });
  }
  RunResult result;
  // Both pipes are read at once. Reading one to its end first could leave the program blocked on
  // the other when that fills up.
  std::thread errReader(drain, errPipe[0], &result.err);
  drain(outPipe[0], &result.out);
  errReader.join();
  if (killer.joinable()) {
    {
      std::lock_guard lock(mu);
      // Set under mu and before waitpid, so the killer either signals a pid that is not yet reaped
      // or gives up.
      ended = true;
    }
    cv.notify_one();
    killer.join();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& prompt, const std::string& keys,
                          const std::filesystem::path& workdir, bool whenEchoOff) {
  using namespace std::chrono_literals;
  Command cmd(program, args, {});
  int master = -1;
  StartReport report;
  // forkpty makes the new terminal the child's standard input, output and error, so no dup2 is
  // needed.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (!workdir.empty() && chdir(workdir.c_str()) != 0) {
      failStart(report.childFd(), StartStep::kChdir);
    }
    execve(cmd.exe.c_str(), cmd.argv.data(), cmd.envp.data());
    failStart(report.childFd(), StartStep::kExec);
  }
  if (auto failed = report.Wait(pid)) {
    close(master);
    throwStartFailure(cmd.exe, failed->first, failed->second);
  }
  TerminalRun run;
  // With no keys to type, nothing is sent and the prompt is not looked for.
  bool sent = keys.empty();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    // The short timeout keeps the loop turning while the program is silent, so that its terminal
    // mode, its exit and the deadline are still checked.
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) run.shown.append(buf, static_cast<size_t>(n));
    }
    // Searches everything shown so far, so a prompt split over two reads is still found.
    if (!sent && run.shown.find(prompt) != std::string::npos) {
      termios t{};  // keys count only once raw mode (or a quiet prompt) is on
      const tcflag_t off = whenEchoOff ? ECHO : ICANON;
      // The settings read through the master are those of the program's terminal. If the mode has
      // not changed yet, the keys wait for another turn of the loop.
      if (tcgetattr(master, &t) == 0 && (t.c_lflag & off) == 0) {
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
  // The deadline passed with the program still running; it is killed and reaped, and status stays
  // -1.
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Collect what is left after the program ended.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Stops after 100 ms without output; a read that fails because the program's side is closed
    // also ends the loop.
    if (poll(&p, 1, 100) <= 0) break;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    run.shown.append(buf, static_cast<size_t>(n));
  }
  close(master);
  // -1 stands for both a timeout and death by a signal, unlike the 128 + signal used by
  // RunProgramWith.
  run.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Shared with the reader thread, which holds a plain pointer to it. mu guards output and ended;
// the other fields are used without it, so Signal and Stop must not be called from two threads at
// once.
struct BackgroundProgram::State {
  pid_t pid = -1;
  std::thread reader;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::string output;
  bool ended = false;  // the output pipe closed
  // Set by Stop once the program is reaped; from then on its pid must not be signalled.
  std::optional<int> exitCode;
};

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env)
    : state_(std::make_unique<State>()) {
  Command cmd(program, args, env);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  StartReport report;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    // Standard output and error share one pipe, so Output() shows them in the order they were
    // written.
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execve(cmd.exe.c_str(), cmd.argv.data(), cmd.envp.data());
    failStart(report.childFd(), StartStep::kExec);
  }
  close(out[1]);
  if (auto failed = report.Wait(pid)) {
    close(out[0]);
    throwStartFailure(cmd.exe, failed->first, failed->second);
  }
  state_->pid = pid;
  state_->reader = std::thread([st = state_.get(), fd = out[0]] {
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Taken only after read returns, so WaitFor and Output are not held up while the program is
      // silent.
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
  // Also joins the reader before State is destroyed; does nothing if Stop was called earlier.
  Stop(SIGTERM);
}

bool BackgroundProgram::WaitFor(const std::string& text, std::chrono::seconds limit) {
  std::unique_lock lock(state_->mu);
  // The end of output wakes the wait too, so a program that dies early does not cost the whole
  // limit. The second search then tells whether the text arrived.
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
  // Waits without a limit, so sig must be one that ends the program.
  waitpid(state_->pid, &status, 0);
  // The reader finishes at end of file, so after this Output() holds everything the program wrote.
  if (state_->reader.joinable()) state_->reader.join();
  state_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *state_->exitCode;
}

std::string BackgroundProgram::Output() const {
  std::lock_guard lock(state_->mu);
  return state_->output;
}

}  // namespace sealwick::testing
