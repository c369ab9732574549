// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: inotify on the port directory (links come and go with the emulator and
// with newly numbered devices) and on /dev (USB serial devices appear there).
#include "app/device_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "app/file_name_text.h"

namespace kr29 {

struct DeviceWatch::Native {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent), native_(std::make_unique<Native>()) {}

DeviceWatch::~DeviceWatch()
{
    if (native_->fd >= 0) ::close(native_->fd);
}

bool DeviceWatch::Start(const QStringList& directories)
{
    int& fd = native_->fd;
    if (fd < 0) {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return false;
    }
    int watched = 0;
    for (const QString& directory : directories) {
        const std::string path = Utf8FileName(directory);
        int wd = ::inotify_add_watch(fd, path.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
        if (wd >= 0) ++watched;
    }
    if (watched == 0) {
        ::close(fd);
        fd = -1;
        return false;
    }
    native_->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(native_->notifier, &QSocketNotifier::activated, this, [this] {
        // Drain everything queued; one signal per burst is enough, the rebuild
        // happens later on the timer anyway.
        alignas(inotify_event) char buffer[4096];
        bool any = false;
        while (::read(native_->fd, buffer, sizeof buffer) > 0) any = true;
        if (any) emit DeviceChanged();
    });
    return true;
}

}  // namespace kr29
