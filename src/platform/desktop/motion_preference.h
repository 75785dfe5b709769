// Whether the person asked the desktop for less motion (GNOME's "Reduced animation", KDE's
// instant animations), followed while the program runs. The setting is read from the
// Settings portal of the session bus on a thread of its own, once the window has shown
// its first picture: no bus, or a bus that does not answer, holds up nothing, and until
// an answer comes nothing is reduced.
#pragma once

#include <atomic>
#include <memory>

class QThread;

namespace platform {

class MotionPreference {
public:
    MotionPreference();
    ~MotionPreference();
    MotionPreference(const MotionPreference&) = delete;
    MotionPreference& operator=(const MotionPreference&) = delete;

    // What the desktop said last; any thread may ask.
    bool Reduced() const { return reduced_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> reduced_{false};
    std::unique_ptr<QThread> thread_;
};

}  // namespace platform
