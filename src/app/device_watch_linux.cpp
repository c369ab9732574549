// Linux: inotify on the port directory (links come and go with the emulator and
// with newly numbered devices) and on /dev (USB serial devices appear there).
#include "app/device_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace kr29 {

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent) {}

DeviceWatch::~DeviceWatch()
{
    if (fd_ >= 0) ::close(fd_);
}

bool DeviceWatch::Start(const QStringList& directories)
{
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return false;
    }
    int watched = 0;
    for (const QString& directory : directories) {
        QByteArray path = directory.toLocal8Bit();
        int wd = ::inotify_add_watch(fd_, path.constData(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
        if (wd >= 0) ++watched;
    }
    if (watched == 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // Drain everything queued; one signal per burst is enough, the rebuild
        // happens later on the timer anyway.
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (::read(fd_, buffer, sizeof buffer) > 0) any = true;
        if (any) emit DeviceChanged();
    });
    return true;
}

}  // namespace kr29
