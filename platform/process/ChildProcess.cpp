#include "platform/process/ChildProcess.h"

#include <string_view>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;
#endif

namespace tonmeld::process {

#ifdef _WIN32

// Encoders are started through the POSIX code only so far.
struct ChildProcess::Impl {
  bool Start(const std::vector<std::string>&, const ChildOptions&) {
    error = "starting programs is not supported on this system";
    return false;
  }
  bool Write(const void*, std::size_t) { return false; }
  void CloseInput() {}
  int Finish() { return -1; }
  std::string ErrorOutput() const { return {}; }

  bool running = false;
  bool inputClosedByChild = false;
  int exitStatus = -1;
  std::string error;
};

#else

namespace {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A pipe whose both ends are close-on-exec, so that no other program started
// meanwhile inherits them (a leaked write end would keep a reader from ever
// seeing the end of its input). Both ends are kept above 0, 1 and 2, so that
// the child's dup2 onto those never meets one of its own sources.
struct Pipe {
  Fd read;
  Fd write;

  int Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = Fd(fds[0]);
    write = Fd(fds[1]);
    for (Fd* end : {&read, &write}) {
      if (end->Get() > STDERR_FILENO) continue;
      const int moved = ::fcntl(end->Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) return errno;
      *end = Fd(moved);
    }
    return 0;
  }
};

// 0 when `path` is something execve can run, else the errno it would give.
int CheckExecutable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EACCES;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Finds the file to run the way execvp does: a name with a slash is a path,
// any other name is looked up in the PATH folders (the system's default
// folders when PATH is unset; an empty entry is the current folder). A
// candidate that exists but cannot be run makes the result "permission
// denied" when no later one fits.
//
// Checking first also makes a missing program a Start failure everywhere: some
// C libraries report a failed exec only as the child's exit status 127.
int ResolveProgram(const std::string& name, std::string& path) {
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos) {
    path = name;
    return CheckExecutable(path);
  }
  std::string folders;
  if (const char* env = std::getenv("PATH")) {
    folders = env;
  } else {
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
      folders.resize(size);
      ::confstr(_CS_PATH, folders.data(), size);
      folders.resize(size - 1);
    }
  }
  int result = ENOENT;
  std::string_view rest(folders);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    const std::string candidate =
        (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
    const int error = CheckExecutable(candidate);
    if (error == 0) {
      path = candidate;
      return 0;
    }
    if (error == EACCES) result = EACCES;
    if (colon == std::string_view::npos) return result;
    rest.remove_prefix(colon + 1);
  }
}

std::string_view EntryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment with `extra` applied: NAME=value adds or replaces,
// a bare NAME removes.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : extra) {
    const std::string_view name = EntryName(entry);
    std::erase_if(env, [&](const std::string& e) { return EntryName(e) == name; });
    if (entry.find('=') != std::string::npos) env.push_back(entry);
  }
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Keeps SIGPIPE blocked in the calling thread for its lifetime. A write to a
// pipe without reader then leaves the signal pending instead of ending the
// process, and Consume() takes it away again before the old mask comes back.
// Unlike ignoring SIGPIPE for the whole process this leaves the program's own
// signal setup alone.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldMask_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // One pending before us belongs to someone else and must survive.
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr); }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  // After EPIPE: takes the SIGPIPE that write raised.
  void Consume() {
    if (pendingBefore_) return;
    const timespec noWait{};
    while (sigtimedwait(&pipeSet_, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipeSet_;
  sigset_t oldMask_;
  bool pendingBefore_ = false;
};

}  // namespace

struct ChildProcess::Impl {
  ~Impl() { Finish(); }

  bool Start(const std::vector<std::string>& argv, const ChildOptions& options);
  bool Write(const void* data, std::size_t bytes);
  // How much of `bytes` may be written now without filling the pipe; 0
  // after waiting a moment when there is too little room. Gives `bytes` when
  // the pipe cannot be measured or the program stopped reading (the write
  // then tells).
  std::size_t PacedPart(std::size_t bytes);
  void CloseInput() { input.Close(); }
  int Finish();
  std::string ErrorOutput() const;

  void ReadErrorOutput(Fd wake);
  void AppendErrorOutput(const char* data, std::size_t bytes);

  pid_t pid = -1;
  bool running = false;
  bool inputClosedByChild = false;
  int exitStatus = -1;
  std::string error;

  Fd input;  // the write end of the program's standard input
  bool paceInput = false;
  std::size_t inputCapacity = 0;  // bytes the input pipe holds
  Fd errorRead;                   // the read end of its standard error
  Fd wakeWrite;  // closed once the program has ended: the reader stops when the pipe is empty
  std::thread reader;

  mutable std::mutex errorMutex;  // guards the three below
  std::string errorBuffer;
  bool errorCut = false;
  std::size_t errorTailBytes = 0;
};

bool ChildProcess::Impl::Start(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (running) {
    error = "a program is still running";
    return false;
  }
  inputClosedByChild = false;
  exitStatus = -1;
  error.clear();
  {
    std::lock_guard lock(errorMutex);
    errorBuffer.clear();
    errorCut = false;
    errorTailBytes = options.errorTailBytes;
  }
  if (argv.empty()) {
    error = "no program given";
    return false;
  }

  std::string path;
  if (const int code = ResolveProgram(argv[0], path); code != 0) {
    error = argv[0] + ": " + ErrnoText(code);
    return false;
  }

  Pipe inPipe, errPipe, wakePipe;
  for (Pipe* p : {&inPipe, &errPipe, &wakePipe}) {
    if (const int code = p->Open(); code != 0) {
      error = "pipe: " + ErrnoText(code);
      return false;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int code = posix_spawn_file_actions_adddup2(&actions, inPipe.read.Get(), STDIN_FILENO);
  if (code == 0 && options.standardOutput == ChildOutput::Discard)
    code = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (code == 0)
    code = posix_spawn_file_actions_adddup2(&actions, errPipe.write.Get(), STDERR_FILENO);

  // This process may ignore SIGPIPE; the program gets the default back, and
  // starts with no signal blocked whatever the calling thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  if (code == 0) code = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (code == 0) code = posix_spawnattr_setsigmask(&attr, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (code == 0) code = posix_spawnattr_setpgroup(&attr, 0);
  }
  if (code == 0) code = posix_spawnattr_setflags(&attr, flags);

  if (code == 0) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = BuildEnvironment(options.environment);
    std::vector<char*> cargs = CStrings(args);
    std::vector<char*> cenv = CStrings(env);
    code = ::posix_spawn(&pid, path.c_str(), &actions, &attr, cargs.data(), cenv.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (code != 0) {
    error = argv[0] + ": " + ErrnoText(code);
    pid = -1;
    return false;
  }

  // A larger pipe lets pacing keep a reserve in it while still writing in
  // large pieces.
  paceInput = options.paceInput;
  inputCapacity = 0;
#ifdef F_SETPIPE_SZ
  if (options.inputPipeBytes > 0)
    ::fcntl(inPipe.write.Get(), F_SETPIPE_SZ,
            static_cast<int>(std::min<std::size_t>(options.inputPipeBytes, INT_MAX)));
  if (const int size = ::fcntl(inPipe.write.Get(), F_GETPIPE_SZ); size > 0)
    inputCapacity = static_cast<std::size_t>(size);
#endif

  // The program holds its own copies; ours would hide the ends of the pipes.
  inPipe.read.Close();
  errPipe.write.Close();
  input = std::move(inPipe.write);
  errorRead = std::move(errPipe.read);
  wakeWrite = std::move(wakePipe.write);
  running = true;

  try {
    reader = std::thread(
        [this, wake = std::move(wakePipe.read)]() mutable { ReadErrorOutput(std::move(wake)); });
  } catch (const std::system_error& e) {
    // Without a reader the program could block on its error output forever;
    // closing that pipe makes its writes fail instead.
    errorRead.Close();
    Finish();
    error = std::string("cannot start the error reader: ") + e.what();
    return false;
  }
  return true;
}

bool ChildProcess::Impl::Write(const void* data, std::size_t bytes) {
  if (!running || !input.Valid()) {
    error = "the program's input is closed";
    return false;
  }
  if (inputClosedByChild) return false;
  if (bytes == 0) return true;

  SigpipeBlock block;
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const std::size_t part = paceInput ? PacedPart(bytes) : bytes;
    if (part == 0) continue;
    const ssize_t n = ::write(input.Get(), p, std::min<std::size_t>(part, SSIZE_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        block.Consume();
        inputClosedByChild = true;
        error = "the program stopped reading its input";
      } else {
        error = "write: " + ErrnoText(errno);
      }
      return false;
    }
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t ChildProcess::Impl::PacedPart(std::size_t bytes) {
  // Room kept free: the pipe counts whole pages, and the pages at either end
  // may be partly used.
  constexpr std::size_t kHeadroom = 16 * 1024;
  // In a pipe much smaller than this, half of it lasts a fast reader about
  // as long as the writer's pause: it would run dry. The system did not
  // give the size asked for (too many large pipes), so plain writes.
  constexpr std::size_t kSmallestPacedPipe = 256 * 1024;
  // Below this the pipe is topped up; above it the writer waits. Refilling
  // only from half empty keeps the writes large and few.
  const std::size_t refillBelow = inputCapacity / 2;
  int queuedBytes = 0;
  if (inputCapacity < kSmallestPacedPipe || ::ioctl(input.Get(), FIONREAD, &queuedBytes) != 0 ||
      queuedBytes < 0)
    return bytes;
  const auto queued = static_cast<std::size_t>(queuedBytes);
  if (queued <= refillBelow) return std::min(bytes, inputCapacity - kHeadroom - queued);
  // A program that ended or closed its input leaves its data unread: the
  // write reports that at once.
  pollfd end{input.Get(), POLLOUT, 0};
  if (::poll(&end, 1, 0) > 0 && (end.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return bytes;
  // Well within the time the half left lasts the reader (lame takes half of
  // a 1 MiB pipe in about 15 ms).
  const timespec pause{0, 2'000'000};
  ::nanosleep(&pause, nullptr);
  return 0;
}

int ChildProcess::Impl::Finish() {
  if (!running) return exitStatus;
  input.Close();

  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (done == pid) {
    if (WIFEXITED(status))
      exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      exitStatus = 128 + WTERMSIG(status);
  } else {
    // E.g. SIGCHLD set to SIG_IGN, which makes the system reap children itself.
    error = "waitpid: " + ErrnoText(errno);
    exitStatus = -1;
  }

  wakeWrite.Close();
  if (reader.joinable()) reader.join();
  errorRead.Close();
  pid = -1;
  running = false;
  return exitStatus;
}

void ChildProcess::Impl::ReadErrorOutput(Fd wake) {
  pollfd fds[2] = {{errorRead.Get(), POLLIN, 0}, {wake.Get(), POLLIN, 0}};
  char buffer[8192];
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(errorRead.Get(), buffer, sizeof buffer);
      if (n > 0) {
        AppendErrorOutput(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || errno != EINTR) return;
      continue;
    }
    // The program has ended, so all it wrote is in the pipe, and the pipe is
    // checked first: nothing of it is left. Whatever the program started may
    // still hold the write end, so the end of the pipe is not waited for.
    if (fds[1].revents != 0) return;
  }
}

void ChildProcess::Impl::AppendErrorOutput(const char* data, std::size_t bytes) {
  std::lock_guard lock(errorMutex);
  errorBuffer.append(data, bytes);
  // Trimming only when twice the size keeps appending cheap.
  if (errorBuffer.size() > 2 * errorTailBytes) {
    errorBuffer.erase(0, errorBuffer.size() - errorTailBytes);
    errorCut = true;
  }
}

std::string ChildProcess::Impl::ErrorOutput() const {
  std::lock_guard lock(errorMutex);
  std::size_t start = 0;
  if (errorBuffer.size() > errorTailBytes) start = errorBuffer.size() - errorTailBytes;
  if (errorCut || start > 0) {
    // Not starting in the middle of a UTF-8 sequence.
    for (int i = 0; i < 3 && start < errorBuffer.size() &&
                    (static_cast<unsigned char>(errorBuffer[start]) & 0xC0) == 0x80;
         ++i)
      ++start;
  }
  return errorBuffer.substr(start);
}

#endif  // _WIN32

ChildProcess::ChildProcess() : impl_(std::make_unique<Impl>()) {}
ChildProcess::~ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  return impl_->Start(argv, options);
}

bool ChildProcess::Write(const void* data, std::size_t bytes) {
  return impl_ && impl_->Write(data, bytes);
}

void ChildProcess::CloseInput() {
  if (impl_) impl_->CloseInput();
}

int ChildProcess::Finish() { return impl_ ? impl_->Finish() : -1; }

bool ChildProcess::Running() const { return impl_ && impl_->running; }

bool ChildProcess::InputClosedByChild() const { return impl_ && impl_->inputClosedByChild; }

int ChildProcess::ExitStatus() const { return impl_ ? impl_->exitStatus : -1; }

std::string ChildProcess::ErrorOutput() const {
  return impl_ ? impl_->ErrorOutput() : std::string();
}

const std::string& ChildProcess::Error() const {
  static const std::string kNone;
  return impl_ ? impl_->error : kNone;
}

}  // namespace tonmeld::process
