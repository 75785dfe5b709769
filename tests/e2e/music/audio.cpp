/*
 * Starts and drives the sound tools an end-to-end test needs, and turns their recordings into
 * numbers that can be compared. PulseServer runs a PulseAudio or PipeWire server with a null sink
 * named capture, and waits for each process to create its socket. A Recording runs parec on that
 * sink's monitor, and a StreamWatch runs pactl subscribe; both are read back through the files
 * they write. sox and fluidsynth convert and render audio, and in-process math reduces samples to
 * RMS envelopes, lag alignments, correlations and chroma vectors.
 */
#include "audio.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string Run(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
    LaunchOptions options;
    options.argv = argv;
    options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    options.stdout_path = dir / "tool.stdout";
    options.stderr_path = dir / "tool.stderr";
    Child child(options);
    auto status = child.WaitExit(60s);
    if (!status || status->code != 0) throw std::runtime_error(argv[0] + " failed: " + ReadFile(options.stderr_path));
    return ReadFile(options.stdout_path) + ReadFile(options.stderr_path);
}

}  // namespace

// WirePlumber ends without a session bus: on PipeWire, one of the server's own, on a socket
// in the session's runtime directory.
PulseServer::PulseServer(const Session& session, SoundServer kind, bool admit)
    : session_(session),
      kind_(kind),
      socket_(session.dir() / "pulse-server" / "native"),
      env_(kind == SoundServer::PipeWire
               ? session.Environment({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (session.runtime_dir() / "bus").string()})
               : session.Environment()) {
    std::filesystem::create_directories(session.home() / ".config" / "pulse");
    // The socket's directory must exist before a server starts, because the start waits for the
    // socket file to appear there.
    std::filesystem::create_directories(socket_.parent_path());
    if (kind == SoundServer::PipeWire)
        StartPipeWire();
    else
        StartPulseAudio();
    // Without admit the server runs, but the runtime-directory link that Admit makes is absent, so
    // only clients given ToolEnvironment reach it.
    if (admit) Admit();
}

// Copies the server's environment and points PULSE_SERVER straight at the socket, so a tool
// reaches this server whether or not it was admitted.
std::vector<std::string> PulseServer::ToolEnvironment() const {
    std::vector<std::string> env = env_;
    env.push_back("PULSE_SERVER=unix:" + socket_.string());
    return env;
}

void PulseServer::Admit() {
    const auto link = session_.runtime_dir() / "pulse" / "native";
    std::filesystem::create_directories(link.parent_path());
    // create_symlink fails when the path already exists, so a link from an earlier Admit is
    // removed first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(socket_, link);
}

namespace {

// Polls every 5 ms, up to 1000 times (about 5 s), for the ready path to exist, then throws with
// the child's stderr. An empty ready path skips the wait entirely, as for wireplumber.
std::unique_ptr<Child> StartAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                    const std::filesystem::path& stderr_path, const std::filesystem::path& ready) {
    LaunchOptions options;
    options.argv = argv;
    options.env = env;
    options.stderr_path = stderr_path;
    auto child = std::make_unique<Child>(options);
    for (int i = 0; i < 1000 && !ready.empty() && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(5ms);
    if (!ready.empty() && !std::filesystem::exists(ready))
        throw std::runtime_error(argv[0] + " did not start: " + ReadFile(stderr_path));
    return child;
}

}  // namespace

void PulseServer::StartPulseAudio() {
    // As root PulseAudio warns and goes on; the test machines run as root.
    std::filesystem::remove(socket_);  // left behind by a server that was killed
    // Readiness is the socket file appearing. -n skips the default script, so only the listed
    // modules load: the 44100 Hz capture sink, always-sink, and the native protocol on socket_.
    // The exit options keep the server up while idle.
    server_ =
        StartAndWait({"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                      "--use-pid-file=no", "--disable-shm=true", "-L", "module-null-sink sink_name=capture rate=44100",
                      "-L", "module-always-sink", "-L", "module-native-protocol-unix socket=" + socket_.string()},
                     env_, session_.dir() / "pulseaudio.stderr", socket_);
}

void PulseServer::StartPipeWire() {
    const auto bus = session_.runtime_dir() / "bus";
    auto start = [&](const std::vector<std::string>& argv, const std::filesystem::path& ready) {
        return StartAndWait(argv, env_,
                            session_.dir() / (std::filesystem::path(argv[0]).filename().string() + ".stderr"), ready);
    };
    // The order matters: the bus must answer before pipewire starts, and pipewire must have
    // created pipewire-0 before wireplumber starts; wireplumber itself is not waited for.
    helpers_.push_back(
        start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()}, bus));
    helpers_.push_back(start({"/usr/bin/pipewire"}, session_.runtime_dir() / "pipewire-0"));
    helpers_.push_back(start({"/usr/bin/wireplumber"}, {}));
    const auto conf = session_.home() / ".config" / "pipewire" / "pipewire-pulse.conf.d";
    std::filesystem::create_directories(conf);
    // This file is written before pipewire-pulse starts, so that pipewire-pulse listens on
    // socket_.
    std::ofstream(conf / "socket.conf") << "pulse.properties = { server.address = [ \"unix:" << socket_.string()
                                        << "\" ] }\n";
    StartPipeWirePulse();
}

// The null sink is pipewire-pulse's module: it goes with the server and comes back with it.
void PulseServer::StartPipeWirePulse() {
    std::filesystem::remove(socket_);
    server_ = StartAndWait({"/usr/bin/pipewire-pulse"}, env_, session_.dir() / "pipewire-pulse.stderr", socket_);
    // The only sink, which WirePlumber makes the default.
    LaunchOptions options;
    // The module is loaded through the new server's own socket, so this step can only run after
    // StartAndWait has seen that socket.
    options.argv = {"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=capture", "rate=44100"};
    options.env = ToolEnvironment();
    options.stderr_path = session_.dir() / "pactl.stderr";
    const auto status = Child(options).WaitExit(10s);
    if (!status || status->code != 0) throw std::runtime_error("pactl failed: " + ReadFile(options.stderr_path));
}

void PulseServer::Restart(bool admit) {
    // The admitted link is removed before the stop, so no client finds a path to a server that is
    // going away. Only the pulse server is replaced; any PipeWire helpers keep running.
    std::filesystem::remove(session_.runtime_dir() / "pulse" / "native");
    server_->Stop();
    server_.reset();
    if (kind_ == SoundServer::PipeWire)
        StartPipeWirePulse();
    else
        StartPulseAudio();
    if (admit) Admit();
}

PulseServer::~PulseServer() {
    // The server stops first, then the helpers in reverse start order: wireplumber, pipewire, then
    // the bus.
    server_->Stop();
    while (!helpers_.empty()) {
        helpers_.back()->Stop();
        helpers_.pop_back();
    }
}

// A killed server leaves its socket file behind; both start functions remove it before starting
// again.
void PulseServer::Kill() { server_->Stop(SIGKILL); }

// Sends the signal and returns at once, without waiting for any effect.
void PulseServer::Signal(int signal) { kill(server_->pid(), signal); }

Recording::Recording(const Session& session, std::filesystem::path wav, std::chrono::milliseconds block)
    : Recording(session, session.Environment(), std::move(wav), block) {}

Recording::Recording(const PulseServer& server, const Session& session, std::filesystem::path wav,
                     std::chrono::milliseconds block)
    : Recording(session, server.ToolEnvironment(), std::move(wav), block) {}

Recording::Recording(const Session& session, const std::vector<std::string>& env, std::filesystem::path wav,
                     std::chrono::milliseconds block)
    : wav_(std::move(wav)) {
    LaunchOptions options;
    // The recording reads the capture sink's monitor as 16-bit stereo at 44.1 kHz, with the
    // latency set to the given block length.
    options.argv = {
        "/usr/bin/parec", "-d",           "capture.monitor", "--file-format=wav",
        "--rate=44100",   "--channels=2", "--format=s16le",  "--latency-msec=" + std::to_string(block.count()),
        wav_.string()};
    options.env = env;
    options.stderr_path = session.dir() / "parec.stderr";
    parec_ = std::make_unique<Child>(options);
    // The recording runs once samples come (the null sink's monitor gives silence while nothing
    // plays), not when parec has written the header: on a busy machine the stream can start
    // later, and a program started then would be heard from its second note on.
    constexpr std::uintmax_t kHeaderAndSomeSamples = 16384;
    // 44100 frames times 2 channels times 2 bytes gives 176400 bytes per second.
    constexpr std::uintmax_t kBytesPerSecond = 44100 * 2 * 2;
    auto size = [&] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(wav_, error);
        return error ? 0 : bytes;
    };
    // The first block is watched for closely: its time, less its length, is the first
    // sample's. parec writes a plain 44-byte WAV header (RIFF, fmt and data) before it.
    constexpr std::uintmax_t kHeader = 44;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uintmax_t now = 0;
    while ((now = size()) <= kHeader && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(500us);
    // Worked example: if the file first shows 44 + 17640 bytes, that is 17640 / 176400 = 0.1 s of
    // audio, so sample zero is placed 100 ms before that moment. If nothing arrives before the
    // deadline, the offset is zero.
    sample_zero_ = std::chrono::steady_clock::now() -
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(double(now - std::min(now, kHeader)) / kBytesPerSecond));
    // The constructor then waits up to 500 × 20 ms = 10 s for 16384 bytes.
    for (int i = 0; i < 500 && size() < kHeaderAndSomeSamples; ++i) std::this_thread::sleep_for(20ms);
}

Recording::~Recording() {
    // After Stop has run, parec_ is null and nothing is sent.
    if (parec_) parec_->Stop(SIGINT);
}

const std::filesystem::path& Recording::Stop() {
    parec_->Stop(SIGINT);  // parec finishes the WAV header when interrupted
    parec_.reset();
    return wav_;
}

bool Recording::WaitForSound(std::chrono::milliseconds timeout) const {
    constexpr std::streamoff kHeader = 4096;  // the WAV header, and silence in any case
    constexpr int kWhisper = 100;             // of 32767, about -50 dBFS
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::ifstream in(wav_, std::ios::binary);
    in.seekg(kHeader);
    std::streamoff read = kHeader;
    for (;;) {
        std::int16_t sample;
        // Samples of both channels are read interleaved, and any one above the threshold counts as
        // sound.
        while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
            read += sizeof sample;
            if (std::abs(sample) > kWhisper) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
        // Past the end of what was written so far: read on from there once it has grown.
        in.clear();
        // Seeking to the count of whole samples read also discards a half sample caught at the end
        // of the file, so it is read again whole.
        in.seekg(read);
    }
}

StreamWatch::StreamWatch(const Session& session) : log_(session.dir() / "pactl-subscribe.log") {
    LaunchOptions options;
    // A line at a time: the events are read while pactl runs.
    options.argv = {"/usr/bin/stdbuf", "-oL", "/usr/bin/pactl", "subscribe"};
    options.env = session.Environment();
    options.stdout_path = log_;
    options.stderr_path = session.dir() / "pactl-subscribe.stderr";
    pactl_ = std::make_unique<Child>(options);
    // The watch holds once it hears of a client that connects after it.
    const auto counts = [&] { return ReadFile(log_).find("Event 'new' on client") != std::string::npos; };
    // Each pactl info connects as a new client, which a working subscription logs. The loop
    // retries up to 100 times, so it returns only once events are known to reach the log.
    for (int i = 0; i < 100 && !counts(); ++i) {
        Child info(LaunchOptions{{"/usr/bin/pactl", "info"}, {}, session.Environment(), {}, {}});
        info.WaitExit(5s);
        std::this_thread::sleep_for(50ms);
    }
    if (!counts()) throw std::runtime_error("pactl subscribe heard nothing: " + ReadFile(options.stderr_path));
}

StreamWatch::~StreamWatch() { pactl_->Stop(); }

int StreamWatch::PlaybackStreamsOpened() const {
    const std::string events = ReadFile(log_);
    int opened = 0;
    // Counts every new sink-input event since the watch began, that is, each playback stream
    // opened. ++at moves the search past the match just found.
    for (std::size_t at = 0; (at = events.find("Event 'new' on sink-input", at)) != std::string::npos; ++at) ++opened;
    return opened;
}

// sox mixes the file to one channel of 32-bit floats at the given rate, keeping only the first
// `seconds`. The result goes to a .raw file beside the input, and a trailing partial float is
// dropped.
std::vector<float> LoadMono(const std::filesystem::path& file, int rate, double seconds) {
    const auto raw = file.parent_path() / (file.stem().string() + ".raw");
    Run({"/usr/bin/sox", file.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r",
         std::to_string(rate), raw.string(), "trim", "0", std::to_string(seconds)},
        file.parent_path());
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

double RmsDb(const std::filesystem::path& file) {
    const std::string report = Run({"/usr/bin/sox", file.string(), "-n", "stats"}, file.parent_path());
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        // sox stats starts this row with the 10-character label "RMS lev dB". The first field
        // after the label is the overall column, and "-inf" (silence) becomes negative infinity.
        if (line.rfind("RMS lev dB", 0) != 0) continue;
        std::istringstream fields(line.substr(10));
        std::string overall;
        fields >> overall;
        return overall == "-inf" ? -INFINITY : std::stod(overall);
    }
    throw std::runtime_error("no RMS level from sox: " + report);
}

std::filesystem::path RenderMidi(const std::vector<std::filesystem::path>& midi, const std::filesystem::path& wav,
                                 double gain, const std::string& soundfont) {
    // -n and -i turn off MIDI input and the shell, -q keeps it quiet, and -F renders at 44100 Hz
    // into wav. The MIDI files are played in the order given.
    std::vector<std::string> argv = {
        "/usr/bin/fluidsynth", "-n",     "-i", "-q", "-g", std::to_string(gain), "-r", "44100", "-F",
        wav.string(),          soundfont};
    for (const auto& file : midi) argv.push_back(file.string());
    Run(argv, wav.parent_path());
    return wav;
}

std::vector<std::int16_t> LoadSamples(const std::filesystem::path& file) {
    const auto raw = file.parent_path() / (file.stem().string() + ".s16");
    // No channel option is given, so stereo input stays interleaved. The temporary .s16 file is
    // removed after it is read.
    Run({"/usr/bin/sox", file.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", raw.string()},
        file.parent_path());
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples(bytes.size() / sizeof(std::int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(std::int16_t));
    std::filesystem::remove(raw);
    return samples;
}

double ClippedShare(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return 0;
    std::size_t clipped = 0;
    // Samples at full scale count as clipped, on either side: 32767, -32767 and -32768. For
    // example, 3 of 1000 gives 0.003.
    for (std::int16_t s : samples) clipped += s >= 32767 || s <= -32767;
    return double(clipped) / double(samples.size());
}

// Gives the RMS of each non-overlapping block of hop samples and drops a trailing partial block.
// With hop 441 at 44100 Hz, each value covers 10 ms, and 1000 samples yield 2 values. hop must be
// positive.
std::vector<double> Envelope(std::span<const float> samples, int hop) {
    std::vector<double> out;
    for (std::size_t i = 0; i + hop <= samples.size(); i += hop) {
        double sum = 0;
        for (int k = 0; k < hop; ++k) sum += double(samples[i + k]) * samples[i + k];
        out.push_back(std::sqrt(sum / hop));
    }
    return out;
}

// Tries lags 0 to max_lag only, taking the Pearson correlation of reference against `later`
// shifted left by the lag, and stops once fewer than 10 values overlap. Starting at -2 lets the
// first lag tested win even with r = 0. If no lag is tested, the result is lag 0 with correlation
// -2. For example, if `later` is reference delayed by 3 values, lag 3 gives r = 1.
Alignment Align(const std::vector<double>& reference, const std::vector<double>& later, int max_lag) {
    Alignment best{0, -2};
    for (int lag = 0; lag <= max_lag; ++lag) {
        const std::size_t n = std::min(reference.size(), later.size() - std::min<std::size_t>(later.size(), lag));
        if (n < 10) break;
        double ma = 0, mb = 0;
        for (std::size_t i = 0; i < n; ++i) ma += reference[i], mb += later[i + lag];
        ma /= n, mb /= n;
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double a = reference[i] - ma, b = later[i + lag] - mb;
            ab += a * b, aa += a * a, bb += b * b;
        }
        const double r = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (r > best.correlation) best = {lag, r};
    }
    return best;
}

Alignment AlignSamples(const std::vector<float>& reference, const std::vector<float>& later, int hop, int max_lag) {
    const auto expected = Envelope(reference, hop);
    const Alignment by_hop = Align(expected, Envelope(later, hop), max_lag / hop);
    // The coarse lag comes back in envelope steps, so it is scaled to samples. Its correlation
    // stands unless a refined lag beats it.
    Alignment best{by_hop.lag * hop, by_hop.correlation};
    // Around the hop found, in steps of a twentieth of a hop, then around the best of those
    // sample by sample.
    const int fine = std::max(1, hop / 20);
    // With hop 441, fine is 22. A coarse lag of 2205 is scanned from 1764 to 2646 in steps of 22,
    // then within 22 of the best of those, one sample at a time. Each candidate rebuilds the
    // envelope of `later` from that offset.
    for (const auto& [reach, step] : {std::pair{hop, fine}, std::pair{fine, 1}}) {
        const int around = best.lag;
        for (int lag = std::max(0, around - reach); lag <= std::min(max_lag, around + reach); lag += step) {
            if (static_cast<std::size_t>(lag) >= later.size()) break;
            const double r = Align(expected, Envelope(std::span(later).subspan(lag), hop), 0).correlation;
            if (r > best.correlation) best = {lag, r};
        }
    }
    return best;
}

std::vector<float> Mono(const std::vector<std::int16_t>& stereo) {
    std::vector<float> mono(stereo.size() / 2);
    // The two channels are averaged and scaled by 1/32768 into [-1, 1); a trailing odd sample is
    // dropped.
    for (std::size_t f = 0; f < mono.size(); ++f) mono[f] = (stereo[2 * f] + stereo[2 * f + 1]) / 65536.0f;
    return mono;
}

double EitherWayCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int hop,
                            int max_lag) {
    const auto mono_a = Mono(a), mono_b = Mono(b);
    // Align only finds `later` starting after reference, so both orders are tried to cover either
    // recording starting first. Only the larger correlation is returned, not the lag.
    return std::max(AlignSamples(mono_a, mono_b, hop, max_lag).correlation,
                    AlignSamples(mono_b, mono_a, hop, max_lag).correlation);
}

double SegmentedCorrelation(const std::vector<float>& reference, const std::vector<float>& other, int hop, int segment,
                            int max_lag) {
    const auto expected = Envelope(reference, hop);
    const std::size_t hops = static_cast<std::size_t>(segment / hop);
    std::vector<double> ours, theirs;
    // Cuts reference's envelope into segments of segment/hop values; with hop 441 and segment
    // 44100, each segment has 100 values. Each segment finds its own best window in `other`,
    // within ±max_lag samples in steps of hop/20, so the alignment may drift. Segments with no
    // window in range are skipped.
    for (std::size_t first = 0; hops > 0 && first + hops <= expected.size(); first += hops) {
        const std::vector<double> stretch(expected.begin() + first, expected.begin() + first + hops);
        double best = -2;
        std::vector<double> match;
        for (int lag = -max_lag; lag <= max_lag; lag += std::max(1, hop / 20)) {
            const long long start = static_cast<long long>(first * hop) + lag;
            if (start < 0 || static_cast<std::size_t>(start) + hops * hop > other.size()) continue;
            auto candidate = Envelope(std::span(other).subspan(start, hops * hop), hop);
            const double r = Align(stretch, candidate, 0).correlation;
            if (r > best) {
                best = r;
                match = std::move(candidate);
            }
        }
        if (match.empty()) continue;
        ours.insert(ours.end(), stretch.begin(), stretch.end());
        theirs.insert(theirs.end(), match.begin(), match.end());
    }
    // The matched envelopes are joined and correlated as a whole with the joined segments; with no
    // match at all the result is 0.
    return ours.empty() ? 0 : Align(ours, theirs, 0).correlation;
}

std::vector<double> Chroma(const std::vector<float>& samples, int rate, std::size_t start, std::size_t length) {
    std::vector<double> chroma(12, 0.0);
    length = std::min(length, samples.size() - std::min(samples.size(), start));
    // Sums Goertzel power for MIDI pitches 60 to 107 by pitch class. For example, 69 gives 440 Hz
    // in class 9, and 60 gives about 261.6 Hz in class 0.
    for (int pitch = 60; pitch < 108; ++pitch) {
        // Goertzel filter at the pitch's fundamental.
        const double frequency = 440.0 * std::pow(2.0, (pitch - 69) / 12.0);
        const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < length; ++i) {
            // A Hann window over the stretch. A start at or past the end leaves length 0, and the
            // result is all zeros.
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * i / length);
            const double s0 = samples[start + i] * window + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        chroma[pitch % 12] += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }
    return chroma;
}

double Cosine(const std::vector<double>& a, const std::vector<double>& b) {
    const double ab = std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
    const double aa = std::inner_product(a.begin(), a.end(), a.begin(), 0.0);
    const double bb = std::inner_product(b.begin(), b.end(), b.begin(), 0.0);
    // A zero vector on either side gives 0. b must be at least as long as a.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

std::vector<double> Transpose(const std::vector<double>& chroma, int semitones) {
    std::vector<double> out(12);
    // Moves class i to i + semitones, modulo 12: with +2, class 0 goes to 2 and class 11 to 1. The
    // +12 keeps the index non-negative for shifts down to -12.
    for (int i = 0; i < 12; ++i) out[(i + semitones + 12) % 12] = chroma[i];
    return out;
}

}  // namespace e2e
