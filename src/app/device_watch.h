// The device-change signal: tells the window that a serial device may have come
// or gone. Which system facility delivers it is up to the per-OS file.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;

namespace kr29 {

class DeviceWatch : public QObject {
    Q_OBJECT

public:
    explicit DeviceWatch(QObject* parent = nullptr);
    ~DeviceWatch() override;

    // Starts watching the given directories (the port directory, /dev). False
    // when none of them could be watched.
    bool Start(const QStringList& directories);

signals:
    void DeviceChanged();

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kr29
