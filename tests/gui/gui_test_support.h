// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the window tests: a temporary port directory and settings store per
// test, links in that directory, and a recorder for the window's message boxes.
#pragma once

#include <unistd.h>

#include <memory>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_form.h"

namespace kr29::test {

// Each test gets its own port directory and settings file; set up before the
// form is created, since the form lists ports and loads settings at creation.
class WindowEnvironment {
public:
    WindowEnvironment()
    {
        QDir(dir_.path()).mkpath(QStringLiteral("ports"));
        QDir(dir_.path()).mkpath(QStringLiteral("settings"));
        qputenv("KR29_PORT_DIR", portDir().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path() + QStringLiteral("/settings"));
    }
    ~WindowEnvironment() { qunsetenv("KR29_PORT_DIR"); }

    QString portDir() const { return dir_.path() + QStringLiteral("/ports"); }
    QString settingsDir() const { return dir_.path() + QStringLiteral("/settings"); }

    // A COMn link to a device that exists (the port map lists only those).
    void AddPort(int number, const QString& device = QStringLiteral("/dev/null")) const
    {
        QString link = portDir() + QStringLiteral("/COM") + QString::number(number);
        QVERIFY(::symlink(device.toLocal8Bit().constData(), link.toLocal8Bit().constData()) == 0);
    }
    void RemovePort(int number) const
    {
        QVERIFY(QFile::remove(portDir() + QStringLiteral("/COM") + QString::number(number)));
    }

    static std::unique_ptr<QSettings> Settings()
    {
        return std::make_unique<QSettings>(QStringLiteral("TORVALE"), QStringLiteral("KR29FWUP"));
    }

private:
    QTemporaryDir dir_;
};

// Answers the window's message boxes and questions without a modal dialog.
struct MessageRecorder {
    QStringList messages;
    QStringList questions;
    bool answer = false;

    void Attach(TForm1& form)
    {
        form.frontend().messageHook = [this](const QString& text) { messages << text; };
        form.frontend().questionHook = [this](const QString& text) {
            questions << text;
            return answer;
        };
    }
};

template <typename T = QWidget>
T* Control(TForm1& form, const char* name)
{
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    if (!control) qWarning("no control %s", name);
    return control;
}

inline QStringList Lines(const QString& text) { return text.split(QLatin1Char('\n')); }

}  // namespace kr29::test
