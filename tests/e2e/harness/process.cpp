/*
 * Child forks and execs a program in a process group of its own, with standard input from
 * /dev/null and its output sent to files. A failure before exec is reported through a
 * close-on-exec pipe, so the constructor can throw. Reap collects the exit with wait4, records the
 * peak memory, and moves any core file into core_dir_. WaitExit, Running and Stop all poll Reap
 * with WNOHANG, and the destructor kills a child that has not been reaped yet. HowItEnded and
 * StillRunning turn an exit into a message for a failed test.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// The pointers point into the caller's strings, so the result must not outlive them; the trailing
// null is the terminator that execve needs.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Between fork and exec only async-signal-safe calls: report errno through the pipe.
[[noreturn]] void FailInChild(int report_fd) {
    int err = errno;
    // The parent reads this int, and any bytes at all on the pipe mean the start failed.
    [[maybe_unused]] auto n = write(report_fd, &err, sizeof err);
    _exit(127);
}

void RedirectInChild(const std::filesystem::path& path, int target, int report_fd) {
    const char* name = path.empty() ? "/dev/null" : path.c_str();
    // Standard input is opened read-only; the output files are created or truncated with mode
    // 0644.
    int flags = target == STDIN_FILENO ? O_RDONLY : (O_WRONLY | O_CREAT | O_TRUNC);
    int fd = open(name, flags, 0644);
    if (fd < 0 || dup2(fd, target) < 0) FailInChild(report_fd);
    close(fd);
}

// The kernel's name for a core of `pid` (core(5)): its pattern as a regular expression
// over file names, resolved against the process's folder. Empty when cores go to a
// program (a pattern that starts with "|"), where no file of them can be kept.
std::pair<std::filesystem::path, std::regex> CorePattern(pid_t pid, const std::filesystem::path& program,
                                                         const std::filesystem::path& cwd) {
    std::string pattern = ReadFile("/proc/sys/kernel/core_pattern");
    while (!pattern.empty() && pattern.back() == '\n') pattern.pop_back();
    // For a piped pattern the directory is empty, so KeepCore's directory_iterator fails into its
    // error_code and finds no file.
    if (pattern.empty() || pattern[0] == '|') return {{}, std::regex()};
    const auto quoted = [](const std::string& text) {
        // Escapes regex metacharacters so that the literal parts of the pattern match only
        // themselves.
        return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    };
    std::string name;
    bool has_pid = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone '%' at the end is kept as a literal character.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            name += quoted(std::string(1, pattern[i]));
            continue;
        }
        const char spec = pattern[++i];
        if (spec == 'p' || spec == 'P') {
            name += std::to_string(pid);
            has_pid = true;
        } else if (spec == 'e') {
            // The kernel shortens the command name to 15 characters, so it is cut the same way
            // here.
            name += quoted(program.filename().string().substr(0, 15));
        } else if (spec == '%') {
            name += "%";
        } else {
            name += ".*";  // a time, a host name, a signal: whatever it was
        }
    }
    // Example: the pattern "core" with pid 4242 gives the regex "core\.4242".
    if (!has_pid && ReadFile("/proc/sys/kernel/core_uses_pid").starts_with("1")) name += "\\." + std::to_string(pid);
    const std::filesystem::path path = cwd / name;
    // The pattern may hold folders, and an absolute pattern replaces cwd altogether; the parent is
    // the folder searched, and the last part is the regex for file names.
    return {path.parent_path(), std::regex(path.filename().string())};
}

}  // namespace

Child::Child(const LaunchOptions& options, std::filesystem::path core_dir)
    : options_(options), core_dir_(std::move(core_dir)) {
    if (options.argv.empty()) throw std::invalid_argument("Child: empty argv");
    auto argv = CStrings(options.argv);
    auto envp = CStrings(options.env);
    // Taken before fork so the child can tell whether it has already been re-parented.
    const pid_t parent = getpid();

    int report[2];
    // O_CLOEXEC makes a successful execve close the write end, so the parent's read returns 0.
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ < 0) {
        close(report[0]);
        close(report[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        close(report[0]);
        // Dies with the test process, so no X server or program is left behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child gives up.
        if (getppid() != parent) _exit(127);
        // A group of its own lets kill(-pid) reach everything the program starts.
        setpgid(0, 0);
        if (!core_dir_.empty()) {
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            // Raises the soft core limit to the hard limit so that a crash can leave a core.
            core.rlim_cur = core.rlim_max;
            setrlimit(RLIMIT_CORE, &core);
        }
        RedirectInChild({}, STDIN_FILENO, report[1]);
        RedirectInChild(options.stdout_path, STDOUT_FILENO, report[1]);
        RedirectInChild(options.stderr_path, STDERR_FILENO, report[1]);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) FailInChild(report[1]);
        execve(argv[0], argv.data(), envp.data());
        FailInChild(report[1]);
    }
    // The parent must close its copy of the write end, or its read would never see end-of-file.
    close(report[1]);
    int err = 0;
    ssize_t n;
    do {
        n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // The child has already called _exit(127); reaping it here leaves no zombie behind.
    if (n > 0) {
        Reap(0);
        throw std::runtime_error("cannot start " + options.argv[0] + " in " + options.cwd.string() + ": " +
                                 std::strerror(err));
    }
}

Child::~Child() {
    if (!exit_) Stop(SIGKILL);
}

// With flags 0 this blocks until the child exits; with WNOHANG it returns false while the child
// runs. Once the status is stored, later calls return true without calling wait4 again.
bool Child::Reap(int flags) {
    if (exit_) return true;
    int status = 0;
    rusage usage{};
    pid_t r;
    do {
        r = wait4(pid_, &status, flags, &usage);
    } while (r < 0 && errno == EINTR);
    // Both 0 (still running) and -1 (an error) count as not reaped.
    if (r != pid_) return false;
    ExitStatus e;
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        e.signal = WTERMSIG(status);
        e.core = WCOREDUMP(status);
    }
    // On Linux ru_maxrss is given in KiB.
    e.max_rss_kib = usage.ru_maxrss;
    exit_ = e;
    if (e.core) KeepCore();
    return true;
}

// The core lies in the child's folder, often a temporary one that the test removes:
// moved to the artifacts, it outlives the test.
void Child::KeepCore() {
    if (core_dir_.empty()) return;
    const std::filesystem::path cwd =
        options_.cwd.empty() ? std::filesystem::current_path() : std::filesystem::path(options_.cwd);
    const auto [dir, name] = CorePattern(pid_, options_.argv[0], cwd);
    std::error_code error;
    // Only the first matching file is moved, and a missing folder yields no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (!entry.is_regular_file() || !std::regex_match(entry.path().filename().string(), name)) continue;
        std::filesystem::create_directories(core_dir_, error);
        const auto kept = core_dir_ / ("core-" + std::filesystem::path(options_.argv[0]).filename().string() + "-" +
                                       std::to_string(pid_));
        std::filesystem::rename(entry.path(), kept, error);
        // rename cannot cross file systems, so the file is copied and then removed.
        if (error) {  // another file system
            std::filesystem::copy_file(entry.path(), kept, error);
            if (!error) std::filesystem::remove(entry.path(), error);
        }
        if (!error) kept_core_ = kept;
        return;
    }
}

std::string Child::HowItEnded() {
    if (Running()) return "";
    std::ostringstream out;
    out << std::filesystem::path(options_.argv[0]).filename().string() << " (pid " << pid_ << ") ";
    if (exit_->signal != 0) {
        const char* name = sigabbrev_np(exit_->signal);
        out << "was ended by signal " << exit_->signal << " (SIG" << (name ? name : "?") << ")";
        if (exit_->core)
            out << (kept_core_.empty() ? ", which left a core that was not found" : ", its core kept as ")
                << kept_core_.string();
    } else {
        out << "exited with code " << exit_->code;
    }
    const std::string err = options_.stderr_path.empty() ? "" : ReadFile(options_.stderr_path);
    if (err.empty()) {
        out << "; nothing on its standard error";
    } else {
        // The last 20 lines: a sanitizer's report or an abort's message ends there.
        std::size_t from = err.size() - 1;
        // Steps back over at most 20 newlines. The search starts before the last character, so a
        // trailing newline does not count: "a\nb\n" yields the whole text.
        for (int lines = 0; lines < 20 && from > 0 && from != std::string::npos; ++lines)
            from = err.rfind('\n', from - 1);
        out << "; the last lines of its standard error:\n" << err.substr(from == std::string::npos ? 0 : from + 1);
    }
    return out.str();
}

testing::AssertionResult StillRunning(Child& child) {
    const std::string ended = child.HowItEnded();
    if (ended.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << ended;
}

std::optional<ExitStatus> Child::WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 5 ms; the timeout can be overrun by up to one sleep.
    while (!Reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exit_;
}

// Calling this also reaps a child that has ended.
bool Child::Running() { return !Reap(WNOHANG); }

// Sends the signal and waits out the grace period, then sends SIGKILL and blocks in Reap, so exit_
// is set whichever way the child ends.
ExitStatus Child::Stop(int signal, std::chrono::milliseconds grace) {
    if (!Reap(WNOHANG)) {
        kill(pid_, signal);
        if (!WaitExit(grace)) {
            kill(pid_, SIGKILL);
            Reap(0);
        }
    }
    return *exit_;
}

double CpuSeconds(pid_t pid) {
    const std::string text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // Fields after the command name, which may hold spaces: utime and stime are 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    // Example: 250 ticks at 100 ticks per second is 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, because the stream buffer yields no
    // characters.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace e2e
