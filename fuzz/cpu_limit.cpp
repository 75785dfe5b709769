// Judges an input's time by the CPU it uses. libFuzzer's -timeout counts wall-clock time,
// which a busy machine stretches until fast inputs pass for hangs; the fuzz programs are
// linked with --wrap=LLVMFuzzerTestOneInput, so every input runs here under a timer on the
// process's CPU clock. Past the limit the run aborts, and libFuzzer keeps the input as a
// crash with the stack it was stopped at. libFuzzer's own -timeout stays only as a
// backstop for an input that waits without using CPU.
//
// BALLOONSTORY_FUZZ_CPU_SECONDS sets the limit (10 seconds when unset; 0 turns it off).
// The slowest kept input, the picture regression huge-frame-skipped-rows, uses over 2
// seconds of CPU in the fuzz build (0.13 s in the program): the limit catches what grows
// past that, not the sanitizers' cost.
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" int __real_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr double kDefaultSeconds = 10;

void OnLimit(int) {
    constexpr char kMessage[] = "==fuzz== the input used more CPU time than BALLOONSTORY_FUZZ_CPU_SECONDS allows\n";
    (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    std::abort();
}

double LimitSeconds() {
    const char* text = std::getenv("BALLOONSTORY_FUZZ_CPU_SECONDS");
    if (text == nullptr || *text == '\0') return kDefaultSeconds;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (*end != '\0' || !(seconds >= 0)) {
        std::fprintf(stderr, "BALLOONSTORY_FUZZ_CPU_SECONDS is not a number of seconds: %s\n", text);
        std::exit(2);
    }
    return seconds;
}

// The timer lasts the process. timer_t is the kernel's timer number, 0 for the first, so
// it is kept as a number beside a named flag, not as an owned pointer.
struct CpuTimer {
    bool armed = false;
    timer_t id{};
    itimerspec limit{};
};

CpuTimer MakeTimer() {
    const double seconds = LimitSeconds();
    if (seconds == 0) return {};  // inputs run unlimited
    struct sigaction action {};
    action.sa_handler = OnLimit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    CpuTimer timer;
    if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer.id) != 0) {
        std::perror("the CPU timer");
        std::exit(2);
    }
    timer.limit.it_value.tv_sec = static_cast<time_t>(seconds);
    timer.limit.it_value.tv_nsec =
        static_cast<long>((seconds - static_cast<double>(timer.limit.it_value.tv_sec)) * 1e9);
    timer.armed = true;
    return timer;
}

// Made before libFuzzer starts, so a wrong setting stops the program before any input.
const CpuTimer kTimer = MakeTimer();

}  // namespace

extern "C" int __wrap_LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kTimer.armed) return __real_LLVMFuzzerTestOneInput(data, size);
    // A relative time on the CPU clock: the limit counts from this input's start.
    timer_settime(kTimer.id, 0, &kTimer.limit, nullptr);
    const int result = __real_LLVMFuzzerTestOneInput(data, size);
    constexpr itimerspec kDisarmed{};
    timer_settime(kTimer.id, 0, &kDisarmed, nullptr);
    return result;
}
