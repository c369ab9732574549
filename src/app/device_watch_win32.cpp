// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: RegisterDeviceNotification for USB device interfaces, sent to the
// window that owns the watch; its WM_DEVICECHANGE is caught by a native event
// filter on the way to Qt. A USB virtual COM port comes and goes as a USB device.
#include "app/device_watch.h"

#include <windows.h>
#include <dbt.h>
#include <initguid.h>
#include <usbiodef.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>

namespace kr29 {

struct DeviceWatch::Native : QAbstractNativeEventFilter {
    DeviceWatch* owner = nullptr;
    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "windows_generic_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->hwnd != window || msg->message != WM_DEVICECHANGE) return false;
        if (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE)
            emit owner->DeviceChanged();
        // Windows still gets its answer from the window's own procedure.
        return false;
    }
};

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent), native_(std::make_unique<Native>())
{
    native_->owner = this;
}

DeviceWatch::~DeviceWatch()
{
    if (native_->notification) {
        QCoreApplication::instance()->removeNativeEventFilter(native_.get());
        UnregisterDeviceNotification(native_->notification);
    }
}

bool DeviceWatch::Start(const QStringList&)
{
    if (native_->notification) return true;
    auto* widget = qobject_cast<QWidget*>(parent());
    if (!widget) return false;
    native_->window = reinterpret_cast<HWND>(widget->window()->winId());

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    native_->notification = RegisterDeviceNotificationW(native_->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!native_->notification) return false;
    QCoreApplication::instance()->installNativeEventFilter(native_.get());
    return true;
}

}  // namespace kr29
