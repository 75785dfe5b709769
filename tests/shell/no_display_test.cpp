// The real program started where no X display can be had: what it says, and its exit code.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The test's own environment, copied below for the child without the variables that could lead it
// to a display.
extern char** environ;

namespace {

// exited is true only when the child ended through exit; code then holds its exit status, holds
// the negated signal number when a signal ended it, and stays -1 when the spawn itself failed.
struct Outcome {
    bool exited = false;
    int code = -1;
    std::string stdout_text;
    std::string stderr_text;
};

// The child wrote through a duplicated descriptor that shares this file's offset, so the position
// sits at the end and must be rewound before reading; the file is closed here, so each one can be
// read only once.
std::string Slurp(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

// A null display leaves DISPLAY unset and an empty string sets it empty; QT_QPA_PLATFORM and
// WAYLAND_DISPLAY are always dropped, so the program has no other route to a display than the one
// given.
Outcome RunProgram(const char* display, const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var(*e);
        // rfind with position 0 matches only at the start, so it is a prefix test.
        if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            var.rfind("WAYLAND_DISPLAY=", 0) == 0)
            continue;
        env.push_back(var);
    }
    if (display) env.push_back(std::string("DISPLAY=") + display);
    std::vector<char*> envp;
    // These pointers point into the strings in env, which is not changed again, so they stay valid
    // through the spawn.
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string program = BALLOONSTORY_EXE;
    std::vector<std::string> arguments = args;
    std::vector<char*> argv = {program.data()};
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Temporary files take any amount of output, so the child never blocks on a full pipe while
    // waitpid waits for it.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), STDERR_FILENO);
    pid_t pid = 0;
    // If the spawn fails, the outcome keeps exited false and code -1, and the still-empty files
    // are read as empty text.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (rc == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.exited = WIFEXITED(status);
        // A child killed by signal 11 gives code -11, which the check below prints negated as 11.
        outcome.code = outcome.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    outcome.stdout_text = Slurp(out);
    outcome.stderr_text = Slurp(err);
    return outcome;
}

// The only newline must be the last character: "x\n" passes, while "x" (no newline) and "a\nb\n"
// (first newline at index 1, not 3) fail.
void ExpectOneLine(const std::string& text, const std::string& name) {
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << name << ": " << text;
}

TEST(NoDisplay, OneLineOnStandardErrorAndExitCode1) {
    const struct {
        const char* name;
        const char* display;
        std::vector<std::string> args;
        const char* names;  // the display the line names
    } cases[] = {
        {"DISPLAY unset", nullptr, {}, "DISPLAY"},
        {"DISPLAY empty", "", {}, "DISPLAY"},
        {"no server on the display", ":64999", {}, ":64999"},
        {"-display with no server", nullptr, {"-display", ":64998"}, ":64998"},
        {"--display with no server", nullptr, {"--display", ":64998"}, ":64998"},
        {"-display wins over DISPLAY", ":64999", {"-display", ":64998"}, ":64998"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunProgram(c.display, c.args);
        EXPECT_TRUE(outcome.exited) << c.name << ": ended by signal " << -outcome.code;
        EXPECT_EQ(outcome.code, 1) << c.name;
        // The message must name the display actually tried, so with -display :64998 and
        // DISPLAY=:64999 it must name :64998.
        EXPECT_NE(outcome.stderr_text.find("display"), std::string::npos) << c.name << ": " << outcome.stderr_text;
        EXPECT_NE(outcome.stderr_text.find(c.names), std::string::npos) << c.name << ": " << outcome.stderr_text;
        ExpectOneLine(outcome.stderr_text, c.name);
        EXPECT_EQ(outcome.stdout_text, "") << c.name;
    }
}

// Neither needs a display, and neither starts the story.
TEST(NoDisplay, HelpAndVersionPrintAndExit0) {
    const std::string version = std::string("balloonstory ") + BALLOONSTORY_VERSION + "\n";
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } cases[] = {
        {{"--help"}, "Usage: "},
        {{"-h"}, "Usage: "},
        {{"--version"}, version},
        {{"-display", ":64998", "--version"}, version},
    };
    for (const auto& c : cases) {
        // The case is named by its last argument, so the -display case is reported as --version.
        const std::string name = c.args.back();
        const Outcome outcome = RunProgram(nullptr, c.args);
        EXPECT_EQ(outcome.code, 0) << name << ": " << outcome.stderr_text;
        // rfind with position 0 returns 0 only when stdout begins with the expected text.
        EXPECT_EQ(outcome.stdout_text.rfind(c.starts, 0), 0u) << name << ": " << outcome.stdout_text;
        EXPECT_EQ(outcome.stderr_text, "") << name;
    }
    // The help text must mention each option, the environment variable and the soundfont path.
    const Outcome help = RunProgram(nullptr, {"--help"});
    for (const char* option : {"--help", "--version", "-display", "BALLOONSTORY_SOUNDFONT", "balloonstory/soundfont"})
        EXPECT_NE(help.stdout_text.find(option), std::string::npos) << option << " missing from:\n" << help.stdout_text;
}

}  // namespace
