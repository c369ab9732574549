// SPDX-License-Identifier: GPL-3.0-or-later
// The set-up the window tests share: their own port directory and settings, the
// emulated device on COM5 when a test wants one, and the form, shown, with its
// message boxes recorded. A test class derives from QObject and from this.
#pragma once

#include <memory>

#include <QPlainTextEdit>
#include <QTest>

#include "emulator.h"
#include "gui_test_support.h"

namespace kr29::test {

class WindowFixture {
protected:
    std::unique_ptr<WindowEnvironment> env_;
    std::unique_ptr<Emulator> device_;
    std::unique_ptr<TForm1> form_;
    MessageRecorder recorder_;

    TForm1& f() { return *form_; }
    QStringList ProgressLines() { return Lines(Control<QPlainTextEdit>(f(), "Memo_MP")->toPlainText()); }

    // First: the device and the form find their ports and settings there.
    void StartEnvironment() { env_ = std::make_unique<WindowEnvironment>(); }
    void StartDevice(EmulatorOptions options = {})
    {
        options.portDir = env_->portDir().toStdString();
        options.com = 5;
        device_ = std::make_unique<Emulator>(options);
        QVERIFY2(device_->Start(), device_->LastError().c_str());
    }
    void StartForm()
    {
        form_ = std::make_unique<TForm1>();
        recorder_ = {};
        recorder_.Attach(*form_);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    // The form before the device, which it may still talk to as it closes.
    void StopAll()
    {
        form_.reset();
        device_.reset();
        env_.reset();
    }
};

}  // namespace kr29::test
