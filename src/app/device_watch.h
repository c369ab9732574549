// SPDX-License-Identifier: GPL-3.0-or-later
// The device-change signal: tells the window that a serial device may have come
// or gone. Which system facility delivers it is up to the per-OS file.
#pragma once

#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>

namespace kr29 {

class DeviceWatch : public QObject {
    Q_OBJECT

public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;

    // Starts watching. Linux watches the given directories (the port directory,
    // /dev); Windows asks for USB device notifications to the parent's window
    // and needs no directory. False when nothing could be watched.
    bool Start(const QStringList& directories);

signals:
    void DeviceChanged();

private:
    // What the OS's facility needs (a descriptor, a notification handle).
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace kr29
