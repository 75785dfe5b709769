// The real program's command line on a real X server: Qt's -display option, an argument
// that is no option, and a display that lets the program's own check in but not Qt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "session.h"
#include "xclient.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kProgram = BALLOONSTORY_EXE;

// One line on standard error, then exit code `code`, without a signal.
void ExpectOneLineAndExit(Child& child, const Session& session, int code, const std::string& says) {
    const auto status = child.WaitExit(30s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(status->signal, 0) << strsignal(status->signal);
    EXPECT_EQ(status->code, code);
    const std::string errors = ReadFile(session.StderrOf(kProgram));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(says), std::string::npos) << errors;
}

TEST(CommandLine, QtDisplayOptionOpensThatDisplay) {
    Session session;
    XClient x(session.display());
    for (const std::string option : {"-display", "--display"}) {
        // DISPLAY names no server: only the option leads to this one.
        auto child = session.Launch(kProgram, SAMPLE_DIR, {"DISPLAY=:64999"}, {option, session.display()});
        const auto window = x.WaitForClient(child->pid(), 30s);
        ASSERT_TRUE(window) << option << ": no window\n" << ReadFile(session.StderrOf(kProgram));
        x.RequestClose(*window);
        const auto status = child->WaitExit(15s);
        ASSERT_TRUE(status) << option;
        EXPECT_EQ(status->code, 0) << option;
        EXPECT_EQ(ReadFile(session.StderrOf(kProgram)), "") << option;
    }
}

TEST(CommandLine, ArgumentThatIsNoOptionIsRefused) {
    Session session;
    for (const std::string argument : {"--bogus", "story.txt"}) {
        auto child = session.Launch(kProgram, SAMPLE_DIR, {}, {argument});
        ExpectOneLineAndExit(*child, session, 2, "'" + argument + "'");
    }
}

// A display of its own number whose socket passes the first connection on to a real X
// server and closes every later one at once: the program's own check gets in, Qt's
// connection does not, as when the server goes away or resets in between.
class OneConnectionDisplay {
public:
    explicit OneConnectionDisplay(const std::string& target) {
        for (number_ = 600; number_ < 700; ++number_) {
            lock_ = "/tmp/.X" + std::to_string(number_) + "-lock";
            const int fd = open(lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
            if (fd < 0) continue;
            close(fd);
            socket_path_ = "/tmp/.X11-unix/X" + std::to_string(number_);
            std::filesystem::remove(socket_path_);
            listener_ = Listen(socket_path_);
            break;
        }
        if (listener_ < 0) throw std::runtime_error("no free display number for the proxy");
        thread_ = std::thread([this, target] { Serve("/tmp/.X11-unix/X" + target.substr(1)); });
    }
    ~OneConnectionDisplay() {
        stop_ = true;
        thread_.join();
        close(listener_);
        std::filesystem::remove(socket_path_);
        std::filesystem::remove(lock_);
    }
    std::string display() const { return ":" + std::to_string(number_); }
    int connections() const { return connections_; }

private:
    static int Listen(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static int Connect(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // Passes bytes both ways between the first client and the server until either ends.
    void Serve(const std::string& server_path) {
        int client = -1, server = -1;
        while (!stop_) {
            pollfd fds[3] = {{listener_, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 3, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                ++connections_;
                if (accepted >= 0 && client < 0 && connections_ == 1) {
                    client = accepted;
                    server = Connect(server_path);
                } else if (accepted >= 0) {
                    close(accepted);
                }
            }
            for (auto [from, to] : {std::pair{1, server}, std::pair{2, client}}) {
                if (!(fds[from].revents & (POLLIN | POLLHUP))) continue;
                char buffer[65536];
                const ssize_t n = read(fds[from].fd, buffer, sizeof buffer);
                if (n <= 0 || write(to, buffer, static_cast<size_t>(n)) != n) {
                    close(client);
                    close(server);
                    client = server = -1;
                    break;
                }
            }
        }
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }

    int number_ = 0;
    std::string lock_;
    std::string socket_path_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> connections_ = 0;
};

TEST(CommandLine, DisplayLostBetweenTheCheckAndQtEndsInOneLineNotAnAbort) {
    Session session;
    OneConnectionDisplay display(session.display());
    auto child = session.Launch(kProgram, SAMPLE_DIR, {"DISPLAY=" + display.display()});
    ExpectOneLineAndExit(*child, session, 1, "cannot open X display " + display.display());
    EXPECT_GE(display.connections(), 2) << "Qt never tried the display";
}

}  // namespace
}  // namespace e2e
