// The story as assistive technology gets it: the real program under Xvfb and openbox with
// a private D-Bus session and accessibility bus, read by an AT-SPI client (libatspi, with
// its cache, as a screen reader reads) and, in a smoke test, by the real screen reader.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "accessibility_bus.h"
#include "program.h"
#include "story_table.h"
#include "story_titles.h"

extern char** environ;

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr struct { int x, y; } kPoints[2] = {{100, 100}, {300, 300}};
const std::string kPictureName = "おはなしの え";
const std::string kPictureDescription = "クリックすると おはなしが すすみます";
const std::string kApplicationName = std::filesystem::path(BALLOONSTORY_EXE).filename().string();

// What a listener is told at a step: the line while the story is told, then the face.
std::string TellsAt(int step) {
    return step < story_table::kFirstFrameStep ? story_table::LineAfter(step) : story_table::Frame(step);
}

// tests/e2e/atspi_client.py, spoken to through pipes: one command a line, one JSON answer.
class AtspiClient {
public:
    explicit AtspiClient(const AccessibilityBus& bus) {
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        std::vector<std::string> args = {"/usr/bin/python3", ATSPI_CLIENT, kApplicationName};
        std::vector<std::string> env = bus.Environment();
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        if (error != 0) throw std::runtime_error("cannot start the AT-SPI client");
        if (!Read().value("ready").toBool()) throw std::runtime_error("the AT-SPI client did not start");
    }
    ~AtspiClient() {
        close(in_);  // the client ends at the end of its input
        close(out_);
        int status;
        waitpid(pid_, &status, 0);
    }

    QJsonObject Ask(const std::string& command) {
        const std::string line = command + "\n";
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("the AT-SPI client is gone");
        QJsonObject answer = Read();
        if (answer.contains("error"))
            throw std::runtime_error(command + ": " + answer.value("error").toString().toStdString());
        return answer;
    }
    // Announcements since the last call: waits for `count` of them, then `settle` more.
    std::vector<std::string> Told(int count, std::chrono::milliseconds settle = 0ms) {
        std::vector<std::string> told;
        for (const auto& v :
             Ask("told " + std::to_string(count) + " " + std::to_string(settle.count())).value("told").toArray())
            told.push_back(v.toString().toStdString());
        return told;
    }

private:
    QJsonObject Read() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("the AT-SPI client did not answer");
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) throw std::runtime_error("poll");
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n == 0) throw std::runtime_error("the AT-SPI client ended");
            if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

std::string Str(const QJsonObject& o, const char* key) { return o.value(key).toString().toStdString(); }

class AccessibilityTest : public testing::Test {
protected:
    void Start() {
        ProgramOptions options = SampleStory(BALLOONSTORY_EXE, SAMPLE_DIR, work_.path());
        options.extra_env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()};
        program_ = std::make_unique<RunningProgram>(session_, x_, options);
    }
    void Click() {
        const auto& p = kPoints[clicks_++ % 2];
        x_.Click(program_->window(), p.x, p.y);
    }

    Session session_;
    XClient x_{session_.display()};
    AccessibilityBus bus_{session_, true};
    TempDir work_;
    std::unique_ptr<RunningProgram> program_;
    int clicks_ = 0;
};

// The whole story click by click: one announcement per click with what the window then
// shows, none from the blink; the frame named by the line once; the picture with its
// action, which takes a step as a click does, and its Image interface.
TEST_F(AccessibilityTest, ListenerFollowsTheWholeStory) {
    Start();
    AtspiClient client(bus_);

    QJsonObject frame = client.Ask("frame");
    EXPECT_EQ(Str(frame, "role"), "frame");
    EXPECT_EQ(Str(frame, "name"), " ");
    const QJsonObject picture = client.Ask("picture");
    EXPECT_EQ(Str(picture, "role"), "image");
    EXPECT_EQ(Str(picture, "name"), kPictureName);
    EXPECT_EQ(Str(picture, "description"), kPictureDescription);
    EXPECT_EQ(picture.value("actions").toArray(), QJsonArray({"click"}));
    EXPECT_TRUE(picture.value("states").toArray().contains("focusable"))
        << QJsonDocument(picture).toJson().toStdString();
    // The Image interface: the description, and the picture where the window's client area
    // is on the screen, all of it.
    const QJsonObject image = client.Ask("image");
    EXPECT_TRUE(image.value("interfaces").toArray().contains("Image")) << QJsonDocument(image).toJson().toStdString();
    EXPECT_TRUE(image.value("interfaces").toArray().contains("Action")) << QJsonDocument(image).toJson().toStdString();
    EXPECT_EQ(Str(image, "description"), kPictureDescription);
    const Rect client_area = x_.Geometry(program_->window());
    EXPECT_EQ(image.value("size").toArray(), QJsonArray({400, 400}));
    EXPECT_EQ(image.value("position").toArray(), QJsonArray({client_area.x, client_area.y}));
    EXPECT_EQ(image.value("window_extents").toArray(), QJsonArray({0, 0, 400, 400}));

    // Steps taken through the action instead of the mouse: one of the telling, one face
    // and the end.
    const std::set<int> by_action = {2, story_table::kFirstFrameStep, story_table::kEndStep};
    const std::set<int> names_checked = {1, 14, story_table::kStopStep, story_table::kFirstFrameStep,
                                         story_table::kLastFrameStep};
    for (int step = 1; step <= story_table::kEndStep; ++step) {
        SCOPED_TRACE(step);
        const std::size_t seen = program_->titles().Changes().size();
        if (by_action.contains(step)) {
            ASSERT_TRUE(client.Ask("click").value("done").toBool());
        } else {
            Click();
        }
        if (step == story_table::kEndStep) break;
        ASSERT_EQ(client.Told(1), std::vector<std::string>{TellsAt(step)});
        const ExpectedStep expected = ExpectedAfterStep(step);
        if (expected.effect == StepEffect::Refresh) {
            EXPECT_TRUE(WaitForRefresh(program_->titles(), seen, expected.title, 10s))
                << Describe(program_->titles().Changes());
        } else if (expected.effect == StepEffect::Frame) {
            EXPECT_EQ(x_.Title(program_->window()), expected.title);
        }
        if (names_checked.contains(step)) {
            frame = client.Ask("frame");
            EXPECT_EQ(Str(frame, "role"), "frame");
            EXPECT_EQ(Str(frame, "name"), TellsAt(step));
        }
        if (step == 14) {
            // Three ticks blink the title and tell nothing.
            const std::size_t before = program_->titles().Changes().size();
            EXPECT_EQ(client.Told(0, 4000ms), std::vector<std::string>{});
            EXPECT_GE(program_->titles().Changes().size(), before + 4) << "the title did not blink meanwhile";
            EXPECT_EQ(Str(client.Ask("frame"), "name"), TellsAt(step));
        }
    }
    const auto status = program_->child().WaitExit(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(client.Told(0), std::vector<std::string>{}) << "the end tells nothing";
}

// A terminal for a program to write a log to: Python writes a file that is a terminal
// line by line, where it would hold a file's lines back in a buffer. Lines are read as
// they come, on a thread of their own.
class TerminalLog {
public:
    TerminalLog() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no terminal");
        path_ = ptsname(master_);
        // Held open, so that the terminal lives between the writer's opening and closing it;
        // raw, so that a line ends in "\n" alone.
        follower_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (follower_ < 0 || tcgetattr(follower_, &raw) != 0) throw std::runtime_error("no terminal");
        cfmakeraw(&raw);
        tcsetattr(follower_, TCSANOW, &raw);
        reader_ = std::thread([this] { Read(); });
    }
    ~TerminalLog() {
        stop_ = true;
        reader_.join();
        close(follower_);
        close(master_);
    }
    const std::string& path() const { return path_; }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits for a line after the first `from` that holds `part`; its index, or none.
    std::optional<std::size_t> WaitFor(std::size_t from, const std::string& part, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> found;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < lines_.size() && !found; ++i)
                if (lines_[i].find(part) != std::string::npos) found = i;
            return found.has_value();
        });
        return found;
    }

private:
    void Read() {
        std::string partial;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0) continue;
            partial.append(chunk, static_cast<std::size_t>(n));
            std::lock_guard lock(mutex_);
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
                lines_.push_back(partial.substr(0, end));
            changed_.notify_all();
        }
    }

    int master_ = -1;
    int follower_ = -1;
    std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// Orca itself, without a speech server: what it would say is in its debug log, as
// "SPEECH OUTPUT: '<text>'". Each step waits until Orca has spoken the one before, as
// a listener would.
TEST(ScreenReader, OrcaSpeaksTheFirstSteps) {
    Session session;
    XClient x(session.display());
    AccessibilityBus bus(session, false);
    TerminalLog log;
    AtspiClient client(bus);
    auto orca = bus.Launch({"/usr/bin/orca", "--debug-file=" + log.path()});
    const auto said = [&](std::size_t from, const std::string& text) {
        const auto at = log.WaitFor(from, "SPEECH OUTPUT: '" + text + "'", 60s);
        if (!at) ADD_FAILURE() << "Orca did not say " << text;
        return at.value_or(from);
    };
    std::size_t at = said(0, "Screen reader on.");

    TempDir work;
    ProgramOptions options = SampleStory(BALLOONSTORY_EXE, SAMPLE_DIR, work.path());
    options.extra_env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    RunningProgram program(session, x, options);
    // Step 0: the window, named by its line (one space), then the picture, which has the
    // focus; steps 1 to 3: each line once, in order.
    at = said(at + 1, "  frame.");
    at = said(at + 1, kPictureName + " image.");
    at = said(at + 1, kPictureDescription + ".");
    // Orca finds the picture's Image interface beside its description.
    EXPECT_TRUE(log.WaitFor(0, "description='" + kPictureDescription + "'", 5s));
    EXPECT_TRUE(log.WaitFor(0, "interfaces='Accessible Action Component Image'", 5s));
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        const auto& p = kPoints[step % 2];
        x.Click(program.window(), p.x, p.y);
        ASSERT_EQ(client.Told(1), std::vector<std::string>{story_table::LineAfter(step)});
        at = said(at + 1, "notification " + story_table::LineAfter(step) + ".");
    }
    std::vector<std::string> spoken;
    const std::regex speech("SPEECH OUTPUT: '(.*)'\\{");
    for (const std::string& line : log.Lines())
        if (std::smatch m; std::regex_search(line, m, speech)) spoken.push_back(m[1]);
    const std::vector<std::string> expected = {
        "Screen reader on.", "  frame.",         kPictureName + " image.", kPictureDescription + ".",
        "notification ね.",  "notification つ.", "notification き.",
    };
    EXPECT_EQ(spoken, expected);
    program.child().Stop();
    orca->Stop(SIGTERM, 20s);
}

}  // namespace
}  // namespace e2e
