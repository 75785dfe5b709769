// Qt's precise timers: its coarse ones may fire up to 5 % of the interval early or late.
#include "platform/forms/timer.h"

#include <QTimerEvent>
#include <limits>

#include "platform/exception.h"
#include "platform/forms/application.h"
#include "platform/forms/forms.h"

namespace platform {

namespace {
// Message of the Exception thrown when Qt cannot start a timer.
constexpr const char* kNoTimer = "タイマーを取得できません";
}

struct TimerProperties {
    static const PropertyTable<TTimer>& Table() {
        // Each setter restarts the timer through UpdateTimer, so the order in which the properties
        // are read does not matter.
        static const PropertyTable<TTimer> table = {
            {"Interval",
             [](TTimer& t, const form::Property& p, TForm&) {
                 // The upper bound keeps the value within int for startTimer; 0 is accepted but
                 // keeps the timer stopped.
                 t.SetInterval(static_cast<unsigned>(ReadInteger(t, p, 0, std::numeric_limits<std::int32_t>::max())));
             }},
            {"Enabled", [](TTimer& t, const form::Property& p, TForm&) { t.SetEnabled(ReadBoolean(t, p)); }},
            {"OnTimer", [](TTimer& t, const form::Property& p, TForm& root) { t.SetOnTimer(ReadEvent(t, p, root)); }},
            // Where the timer sat in the designer; it has no place on screen.
            {"Left", [](TTimer& t, const form::Property& p, TForm&) { ReadPosition(t, p); }},
            {"Top", [](TTimer& t, const form::Property& p, TForm&) { ReadPosition(t, p); }},
        };
        return table;
    }
};

TTimer::TTimer(QObject* owner) : QObject(owner) {}

TTimer::~TTimer() {
    if (timer_id_) killTimer(timer_id_);
}

void TTimer::SetEnabled(bool enabled) {
    enabled_ = enabled;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned milliseconds) {
    interval_ = milliseconds;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    on_timer_ = std::move(handler);
    UpdateTimer();
}

// Kills any running timer first, so each setting change restarts the count from zero. A timer runs
// only when it is enabled, has a nonzero interval and has a handler.
void TTimer::UpdateTimer() {
    if (timer_id_) killTimer(timer_id_);
    timer_id_ = 0;
    if (!enabled_ || interval_ == 0 || !on_timer_) return;
    timer_id_ = startTimer(static_cast<int>(interval_), Qt::PreciseTimer);
    // timer_id_ is still 0 here, so the failure leaves the timer stopped.
    if (timer_id_ == 0) throw Exception(kNoTimer);
}

void TTimer::ReadProperty(const form::Property& property, TForm& root) {
    ReadFromTable<TTimer, TComponent>(TimerProperties::Table(), *this, property, root);
}

void TTimer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_id_) return;
    // The handler is copied into the call, so a later SetOnTimer does not change a call already
    // handed to Dispatch.
    Application().Dispatch([this, handler = on_timer_] { handler(this); });
}

}  // namespace platform
