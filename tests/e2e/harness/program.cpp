/*
 * Starts a program in a session, waits for the window manager to manage its main window, and from
 * then on keeps a TitleObserver on that window. If no window appears, the constructor throws with
 * how the child ended, or with its standard error so far while it still runs. CopyTree and
 * SampleStory prepare a working copy of a sample folder to start a program in.
 */
#include "program.h"

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

namespace e2e {

RunningProgram::RunningProgram(const Session& session, XClient& x, const ProgramOptions& options)
    : session_(session), program_(options.program) {
    // Read before the launch, so anything the program causes carries a later server time.
    launched_at_ = x.ServerTime();
    child_ = session.Launch(options.program, options.cwd, options.extra_env);
    auto window = x.WaitForClient(child_->pid(), options.window_timeout, options.is_main_window);
    if (!window) {
        // HowItEnded is empty while the child still runs, so the message then falls back to its
        // standard error so far.
        const std::string ended = child_->HowItEnded();
        throw std::runtime_error(program_.filename().string() + " showed no window; " +
                                 (ended.empty() ? "stderr: " + Stderr() : ended));
    }
    window_ = *window;
    titles_ = std::make_unique<TitleObserver>(session.display(), window_);
}

RunningProgram::~RunningProgram() {
    // Only a failed test gets this report; a passing one stays quiet.
    if (!testing::Test::HasFailure()) return;
    const std::string ended = child_->HowItEnded();
    if (!ended.empty()) std::cerr << "The program had ended: " << ended << "\n";
}

std::string RunningProgram::Stderr() const { return ReadFile(session_.StderrOf(program_)); }

void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    // Without an overwrite option, a file already present under `to` makes this copy throw.
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

ProgramOptions SampleStory(const std::filesystem::path& program, const std::filesystem::path& sample,
                           const std::filesystem::path& work) {
    CopyTree(sample, work);
    ProgramOptions options;
    options.program = program;
    options.cwd = work;
    return options;
}

}  // namespace e2e
