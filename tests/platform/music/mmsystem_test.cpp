/*
 * Tests the MCI string interface: each test sends command strings through mciSendStringA and
 * checks the returned code and, where there is one, the reply text. MciTest's SetUp fills a
 * temporary directory with good, broken, oversized and unreadable files and makes it the working
 * directory, so the commands' relative paths resolve there. TearDown closes every device before
 * restoring the previous directory. Run checks a list of Steps in order against one shared set of
 * open devices, which is why CommandSequences closes all after each case. The remaining tests
 * cover reply buffer sizes, file locks, memory the system refuses, and opening and playing without
 * waiting or writing to standard error.
 */
#include "platform/music/mmsystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "address_space_limit.h"
#include "midi_fixture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using namespace mci;

// One command, the code it must return and the reply it must leave; steps that expect no text keep
// the default "", which Run still checks, so even a failing command must clear the buffer.
struct Step {
    const char* command;
    MCIERROR error;
    const char* reply = "";
};

// Runs in a directory holding "[]" with a good and a broken MIDI file, as the program does.
class MciTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No sound server: the tests must not depend on one, nor make noise on a desktop.
        setenv("PULSE_SERVER", (dir.path() / "no-server").c_str(), 1);
        std::filesystem::create_directory(dir.path() / "[]");
        fixture::Write(dir.path() / "[]" / "song.mid", fixture::Smf(0, 480, {fixture::Note(4)}));
        auto broken = fixture::Smf(0, 480, {fixture::Note(4)});
        // Five bytes cut off the end of a good file; the "broken file" case expects kInvalidFile
        // for it.
        broken.resize(broken.size() - 5);
        fixture::Write(dir.path() / "[]" / "broken.mid", broken);
        // Only used by the "device type" case, which expects kExtensionNotFound for a .wav name.
        fixture::Write(dir.path() / "[]" / "song.wav", {'R', 'I', 'F', 'F'});
        // A good file padded far beyond any song: refused rather than read into memory whole.
        fixture::Write(dir.path() / "[]" / "huge.mid", fixture::Smf(0, 480, {fixture::Note(4)}));
        // 40 MiB, which the "huge file" case expects open to refuse with kInvalidFile.
        std::filesystem::resize_file(dir.path() / "[]" / "huge.mid", 40 * 1024 * 1024);
        // A directory and a FIFO (next line) named like MIDI files; open must reject both with
        // kFileNotFound.
        std::filesystem::create_directory(dir.path() / "[]" / "folder.mid");
        mkfifo((dir.path() / "[]" / "pipe.mid").c_str(), 0600);
        // Saved so TearDown can go back; from here on "[]\\song.mid" and "[]/song.mid" both
        // resolve inside the temporary directory.
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        // Devices are closed while the working directory is still the temporary one, and none
        // carry over into the next test.
        mciSendStringA("close all", nullptr, 0, nullptr);
        std::filesystem::current_path(previous);
    }
    void Run(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.command);
            // Starts as "untouched" so that an expected "" proves the call wrote an empty reply
            // rather than leaving the buffer alone.
            char reply[64] = "untouched";
            // The buffer size passed is 64 bytes, enough for every reply the cases expect.
            EXPECT_EQ(mciSendStringA(step.command, reply, sizeof reply, nullptr), step.error);
            EXPECT_STREQ(reply, step.reply);
        }
    }

    fixture::TempDir dir;
    std::filesystem::path previous;
};

TEST_F(MciTest, CommandSequences) {
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the program's two commands", {{"open []\\song.mid alias FILE", 0}, {"play FILE notify", 0}}},
        {"stop and close",
         {{"open []\\song.mid alias FILE", 0},
          {"play FILE", 0},
          {"stop FILE", 0},
          {"status FILE mode", 0, "stopped"},
          {"close FILE", 0},
          {"status FILE mode", kInvalidDeviceName},
          {"play FILE", kInvalidDeviceName}}},
        {"close all",
         {{"open []\\song.mid alias one", 0},
          {"open []/song.mid alias two", 0},
          {"close all", 0},
          {"play one", kInvalidDeviceName},
          {"play two", kInvalidDeviceName},
          {"close all", 0}}},
        {"aliases compare without case", {{"OPEN []\\song.mid ALIAS File", 0}, {"play FILE", 0}, {"close file", 0}}},
        {"extra blanks", {{"  open   []\\song.mid \t alias   FILE  ", 0}, {"play    FILE    notify", 0}}},
        {"unknown alias", {{"play FILE notify", kInvalidDeviceName}, {"stop nothing", kInvalidDeviceName}}},
        {"second open of an alias",
         {{"open []\\song.mid alias FILE", 0},
          {"open []\\song.mid alias file", kDuplicateAlias},
          {"status FILE length", 0, "2000"}}},
        {"second open of a file without alias",
         {{"open []\\song.mid", 0}, {"open []\\SONG.MID", kDeviceOpen}, {"close []\\song.mid", 0}}},
        {"missing and unreadable files",
         {{"open []\\nothing.mid alias FILE", kFileNotFound},
          {"open []\\folder.mid alias FILE", kFileNotFound},
          // A FIFO without a writer would block a plain open.
          {"open []\\pipe.mid alias FILE", kFileNotFound},
          {"play FILE", kInvalidDeviceName}}},
        {"broken file", {{"open []\\broken.mid alias FILE", kInvalidFile}, {"play FILE", kInvalidDeviceName}}},
        {"huge file", {{"open []\\huge.mid alias FILE", kInvalidFile}, {"play FILE", kInvalidDeviceName}}},
        {"device type",
         {{"open []\\song.wav alias FILE", kExtensionNotFound},
          {"open []\\song.mid type waveaudio alias FILE", kCannotLoadDriver},
          {"open []\\song.mid type Sequencer alias FILE", 0}}},
        {"all only for close",
         {{"open all", kCannotUseAll},
          {"open []\\song.mid alias All", kCannotUseAll},
          {"play all", kCannotUseAll},
          {"stop all", kCannotUseAll},
          {"status all mode", kCannotUseAll}}},
        {"bad verb",
         {{"open []\\song.mid alias FILE", 0},
          {"rewind FILE", kUnrecognizedCommand},
          {"status FILE mode", 0, "stopped"}}},
        {"play range",
         {{"open []\\song.mid alias FILE", 0},
          {"play FILE from 2001", kOutOfRange},
          {"play FILE to 3000", kOutOfRange},
          {"play FILE from 1500 to 1000", kOutOfRange},
          {"status FILE mode", 0, "stopped"},
          {"play FILE from 1000 to 2000", 0}}},
        {"status items",
         {{"open []\\song.mid alias FILE", 0},
          {"status FILE", kMissingParameter},
          {"status FILE mode length", kFlagsNotCompatible}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run(c.steps);
        // Without this, an alias left open by one case would make the next case's open return
        // kDuplicateAlias.
        mciSendStringA("close all", nullptr, 0, nullptr);
    }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

using namespace mci;

// The reply "2000" needs five bytes with its terminator: four overflow, five fit exactly.
TEST_F(MciTest, ReplyBuffer) {
    ASSERT_EQ(mciSendStringA("open []\\song.mid alias FILE", nullptr, 0, nullptr), 0u);
    char small[4] = "abc";
    // On overflow the call returns kParamOverflow and still leaves an empty string, not a
    // truncated "200".
    EXPECT_EQ(mciSendStringA("status FILE length", small, sizeof small, nullptr), kParamOverflow);
    EXPECT_STREQ(small, "");
    // A null buffer of size zero is also an overflow when the command has a reply.
    EXPECT_EQ(mciSendStringA("status FILE length", nullptr, 0, nullptr), kParamOverflow);
    char exact[5];
    EXPECT_EQ(mciSendStringA("status FILE length", exact, sizeof exact, nullptr), 0u);
    EXPECT_STREQ(exact, "2000");
    // A null command gives kMissingCommandString and clears the reply buffer all the same.
    EXPECT_EQ(mciSendStringA(nullptr, exact, sizeof exact, nullptr), kMissingCommandString);
    EXPECT_STREQ(exact, "");
}

// Music files are read as pictures are: a writer holding a lock keeps the reader out.
TEST_F(MciTest, WriterHoldingALockKeepsTheFileClosed) {
    const int writer = ::open((dir.path() / "[]" / "song.mid").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // An exclusive flock held by another descriptor makes open return kFileNotFound; once close
    // releases it, the same open succeeds.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_EQ(mciSendStringA("open []\\song.mid alias FILE", nullptr, 0, nullptr), kFileNotFound);
    ::close(writer);
    EXPECT_EQ(mciSendStringA("open []\\song.mid alias FILE", nullptr, 0, nullptr), 0u);
}

// Not in the sanitized builds, which cannot stand a limit on their address space: the
// normal build runs it.
#if !BALLOONSTORY_SANITIZED
// Memory or a thread that the system refuses is a code like any other failure, and the
// program goes on.
TEST_F(MciTest, WhatTheSystemRefusesIsOutOfMemory) {
    // A fresh process: memory that earlier tests let go of, and their threads' stacks, would
    // be given again without asking the system.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fixture::Write(dir.path() / "[]" / "large.mid", fixture::Smf(0, 480, {fixture::Note(4)}));
    // 12 MiB cannot be read into a process limited to 4 << 20 bytes (4 MiB) of address space,
    // whereas song.mid is small enough that only its thread's stack is refused.
    std::filesystem::resize_file(dir.path() / "[]" / "large.mid", 12 * 1024 * 1024);
    const struct {
        const char* what;
        const char* command;
    } cases[] = {
        {"no memory to read the file into", "open []\\large.mid alias FILE"},
        {"no thread for its sequencer", "open []\\song.mid alias FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs in a child process that exits with 0 only when the code is kOutOfMemory;
        // the code is printed to standard error so a failing run shows which one came back.
        EXPECT_EXIT(
            {
                test_support::LimitAddressSpace(4 << 20);
                const MCIERROR error = mciSendStringA(c.command, nullptr, 0, nullptr);
                std::fprintf(stderr, "error %u\n", error);
                std::_Exit(error == kOutOfMemory ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
#endif

TEST_F(MciTest, BecomesReadyWithoutBlockingAndQuietly) {
    // Whatever fails on the way (here: every audio output), nothing reaches standard error.
    std::fflush(stderr);
    // Standard error is saved and pointed at a file, then restored before any expectation so that
    // gtest's own failure output is not captured.
    const int saved = dup(2);
    const auto log = dir.path() / "stderr.txt";
    FILE* sink = std::fopen(log.c_str(), "w");
    dup2(fileno(sink), 2);

    // The results are only stored here; they are checked after standard error is restored.
    const MCIERROR opened = mciSendStringA("open []\\song.mid alias FILE", nullptr, 0, nullptr);
    const MCIERROR played = mciSendStringA("play FILE notify", nullptr, 0, nullptr);
    // The SoundFont is still loading: open and play did not wait for it.
    char at_once[8] = "";
    // Asked once straight after play, before any wait; the test expects "false".
    mciSendStringA("status FILE ready", at_once, sizeof at_once, nullptr);
    char ready[8] = "";
    // Polls every 10 ms, at most 500 times (about five seconds), stopping as soon as the reply is
    // "true".
    for (int i = 0; i < 500 && std::string(ready) != "true"; ++i) {
        std::this_thread::sleep_for(10ms);
        mciSendStringA("status FILE ready", ready, sizeof ready, nullptr);
    }
    // Closed while standard error still goes to the file, so anything written on close is caught
    // too.
    mciSendStringA("close FILE", nullptr, 0, nullptr);

    // Buffered output is flushed into the file before descriptor 2 is put back; otherwise it would
    // be written to the restored stream.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(sink);
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(played, 0u);
    EXPECT_STREQ(ready, "true");
    EXPECT_STREQ(at_once, "false");
    std::ifstream in(log);
    // The whole captured file must be empty: nothing was written to standard error while audio
    // outputs failed.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

}  // namespace
}  // namespace platform
