/*
 * MotionPreference starts a low-priority thread and moves a Reader onto it, and the thread's start
 * runs Reader::Start. Start waits for the first paint, subscribes to the Settings portal's
 * SettingChanged signal and then sends an asynchronous ReadAll for three namespaces. Both the
 * ReadAll answer (Read) and each signal (Changed) feed one MotionSettings and store its verdict in
 * the preference's atomic flag, which Reduced() loads. A key already seen in a signal is skipped
 * when the ReadAll answer arrives. The destructor quits the thread and waits for it, and the
 * thread's finished signal deletes the Reader.
 */
#include "platform/desktop/motion_preference.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <chrono>

#include "platform/desktop/motion_settings.h"
#include "platform/first_paint.h"

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Lives on the preference's thread: every bus call and signal is handled there.
class Reader : public QObject {
    Q_OBJECT

public:
    explicit Reader(std::atomic<bool>& reduced) : reduced_(reduced) {}

    void Start() {
        // Connecting to the bus is a blocking exchange; it must not share the processor
        // with the window's start.
        WaitForFirstPaint(std::chrono::seconds(1));
        QDBusConnection bus = QDBusConnection::sessionBus();
        // With no session bus the flag stays false, and the thread just runs its empty event loop
        // until the destructor quits it.
        if (!bus.isConnected()) return;
        // The subscription comes before ReadAll is sent, so a change made while the answer is on
        // its way still arrives as a signal.
        bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(Changed(QString, QString, QDBusVariant)));
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ReadAll"));
        call << QStringList{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("org.gnome.desktop.interface"),
                            QStringLiteral("org.kde.kdeglobals.KDE")};
        // The watcher is parented to the Reader, and Read deletes it with deleteLater once the
        // answer is in.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, &Reader::Read);
    }

public slots:
    void Changed(const QString& name_space, const QString& key, const QDBusVariant& value) {
        // The namespace and key are remembered as one string, so that Read does not overwrite this
        // newer value with the older one from ReadAll.
        changed_.insert(name_space + u'\n' + key);
        settings_.Set(name_space, key, value.variant());
        reduced_.store(settings_.Reduced(), std::memory_order_relaxed);
    }

private:
    void Read(QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // An error reply or an answer of any other shape is ignored, which leaves the settings as
        // the signals set them.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
            reply.signature() != u"a{sa{sv}}")
            return;
        QMap<QString, QVariantMap> all;
        reply.arguments().front().value<QDBusArgument>() >> all;
        for (auto space = all.cbegin(); space != all.cend(); ++space) {
            for (auto setting = space->cbegin(); setting != space->cend(); ++setting) {
                // A change that came before the answer is newer than what the answer holds.
                if (changed_.contains(space.key() + u'\n' + setting.key())) continue;
                settings_.Set(space.key(), setting.key(), setting.value());
            }
        }
        reduced_.store(settings_.Reduced(), std::memory_order_relaxed);
    }

    std::atomic<bool>& reduced_;
    MotionSettings settings_;
    QSet<QString> changed_;
};

}  // namespace

MotionPreference::MotionPreference() {
    auto thread = std::make_unique<QThread>();
    auto* reader = new Reader(reduced_);
    reader->moveToThread(thread.get());
    QObject::connect(thread.get(), &QThread::started, reader, &Reader::Start);
    // The destructor's quit ends the loop, and deleteLater then frees the Reader.
    QObject::connect(thread.get(), &QThread::finished, reader, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
    thread_ = std::move(thread);
}

MotionPreference::~MotionPreference() {
    // The wait blocks until the thread has stopped; the Reader refers to reduced_, so it must not
    // run after this object is gone.
    thread_->quit();
    thread_->wait();
}

}  // namespace platform

#include "motion_preference.moc"
