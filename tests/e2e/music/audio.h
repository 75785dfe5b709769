// Listening from outside: a private PulseAudio server with a null sink whose monitor is
// recorded, and the comparisons that tell whether a recording holds a given piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/synth/synth_engine.h"
#include "process.h"
#include "session.h"
#include "test_soundfont.h"

namespace e2e {

// The sound servers a desktop runs: PulseAudio itself, or PipeWire with WirePlumber and
// its PulseAudio service (Debian 12's GNOME).
enum class SoundServer { PulseAudio, PipeWire };

// A PulseAudio server in the session's runtime directory, so that the session's programs
// play into it, with a null sink ("capture", the default) kept at real-time pace. The server
// listens on a socket of the test's own, which the session's programs reach through a link
// where they look for a server: a recording can then reach a server the programs cannot
// reach yet (a null sink no recording has asked for a short latency plays its first
// streams in blocks of two seconds).
class PulseServer {
public:
    // Open to the session's programs at once, or only at Admit().
    explicit PulseServer(const Session& session, SoundServer kind = SoundServer::PulseAudio, bool admit = true);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;
    // Kills the server at once, as a crash would: its clients' connections break.
    void Kill();
    // Sends the server a signal: SIGSTOP makes it a server that has stopped answering.
    void Signal(int signal);
    // Ends the server and starts it again, as `systemctl --user restart` does with the
    // PulseAudio service (on PipeWire, pipewire-pulse alone: PipeWire and WirePlumber stay).
    // Returns once the new one has its sink again; open to the programs at once, or at Admit().
    void Restart(bool admit = true);
    // The session's programs find the server from now on.
    void Admit();
    // The environment of the test's own clients (a recording, pactl): the server's own socket.
    std::vector<std::string> ToolEnvironment() const;

private:
    void StartPulseAudio();
    void StartPipeWire();
    void StartPipeWirePulse();
    const Session& session_;
    SoundServer kind_;
    std::filesystem::path socket_;  // the server's own
    std::vector<std::string> env_;
    std::vector<std::unique_ptr<Child>> helpers_;  // PipeWire and WirePlumber, behind the server
    std::unique_ptr<Child> server_;
};

// Records the null sink's monitor into a WAV file until Stop(), taking parec's blocks of
// `block` (the server sends the recording on in blocks of that length).
class Recording {
public:
    Recording(const Session& session, std::filesystem::path wav,
              std::chrono::milliseconds block = std::chrono::milliseconds(50));
    // From a server the session's programs may not reach yet.
    Recording(const PulseServer& server, const Session& session, std::filesystem::path wav,
              std::chrono::milliseconds block = std::chrono::milliseconds(50));
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    const std::filesystem::path& Stop();
    // Waits until something louder than a whisper has been recorded; false when the time
    // ran out first. A null sink records exact zeros while nothing plays.
    bool WaitForSound(std::chrono::milliseconds timeout) const;
    // When the recording's first sample was taken, as near as the file's first growth tells:
    // the time parec wrote its first block less the block's length; a sound at sample i was
    // taken at SampleZero() + i / rate. The null sink makes its samples up to a block ahead
    // of their time, so by this clock a sound can seem up to a block early: with 5 ms blocks
    // a plain client (pacat) launched at t is heard from t + 5..10 ms, with 50 ms blocks from
    // t - 11 ms (scripts/monitor-start).
    std::chrono::steady_clock::time_point SampleZero() const { return sample_zero_; }

private:
    Recording(const Session& session, const std::vector<std::string>& env, std::filesystem::path wav,
              std::chrono::milliseconds block);
    std::filesystem::path wav_;
    std::unique_ptr<Child> parec_;
    std::chrono::steady_clock::time_point sample_zero_;
};

// Every playback stream a client opens on the server from now on, even one closed again at
// once, as the server announces them (pactl subscribe).
class StreamWatch {
public:
    explicit StreamWatch(const Session& session);
    ~StreamWatch();
    StreamWatch(const StreamWatch&) = delete;
    StreamWatch& operator=(const StreamWatch&) = delete;
    int PlaybackStreamsOpened() const;

private:
    std::filesystem::path log_;
    std::unique_ptr<Child> pactl_;
};

// Mono samples at `rate` converted by sox from any sound file; `seconds` limits the length.
std::vector<float> LoadMono(const std::filesystem::path& file, int rate, double seconds);
// The RMS level in dB relative to full scale, as sox reports it (-inf for digital silence).
double RmsDb(const std::filesystem::path& file);
// Renders MIDI files one after another through FluidSynth's own player and file renderer,
// with the tests' SoundFont unless told another, at the given gain (FluidSynth's own
// default is 0.2).
std::filesystem::path RenderMidi(const std::vector<std::filesystem::path>& midi, const std::filesystem::path& wav,
                                 double gain = platform::kSynthGain,
                                 const std::string& soundfont = test_support::kTestSoundFont);
inline std::filesystem::path RenderMidi(const std::filesystem::path& midi, const std::filesystem::path& wav,
                                        double gain = platform::kSynthGain,
                                        const std::string& soundfont = test_support::kTestSoundFont) {
    return RenderMidi(std::vector{midi}, wav, gain, soundfont);
}

// The 16-bit samples of a sound file, interleaved as they are (stereo for ours and FluidSynth's).
std::vector<std::int16_t> LoadSamples(const std::filesystem::path& file);
// The share of samples at full scale, where a louder signal was cut off.
double ClippedShare(const std::vector<std::int16_t>& samples);

// RMS per hop of `hop` samples.
std::vector<double> Envelope(std::span<const float> samples, int hop);
// The lag (in hops, 0..max_lag) at which `later` best matches `reference`, and that match
// as a correlation coefficient.
struct Alignment {
    int lag = 0;
    double correlation = 0;
};
Alignment Align(const std::vector<double>& reference, const std::vector<double>& later, int max_lag);
// The same to the sample: `lag` in samples (0..max_lag), judged by the envelopes in hops of
// `hop`. A piece whose notes fall inside a hop loses likeness where the hops of the two cut
// them at different places, so the hops' own alignment can mislead by up to half of one.
Alignment AlignSamples(const std::vector<float>& reference, const std::vector<float>& later, int hop, int max_lag);
// Stereo 16-bit samples as mono floats.
std::vector<float> Mono(const std::vector<std::int16_t>& stereo);
// How alike two renderings are when either may lead the other by up to `max_lag` samples.
double EitherWayCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int hop,
                            int max_lag);
// The same with each stretch of `segment` samples of `reference` aligned on its own, up to
// `max_lag` samples either way, then all of them set beside their matches as one: how alike
// two renderings are when one's clock drifts against the other's.
double SegmentedCorrelation(const std::vector<float>& reference, const std::vector<float>& other, int hop, int segment,
                            int max_lag);
// Energy of the twelve pitch classes, C first, over pitches C4..B7 of one stretch of samples.
std::vector<double> Chroma(const std::vector<float>& samples, int rate, std::size_t start, std::size_t length);
double Cosine(const std::vector<double>& a, const std::vector<double>& b);
// The chroma vector shifted up by `semitones`.
std::vector<double> Transpose(const std::vector<double>& chroma, int semitones);

}  // namespace e2e
