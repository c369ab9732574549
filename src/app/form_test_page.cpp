// SPDX-License-Identifier: GPL-3.0-or-later
// The "Test" page: the built-in test, its lamp, and the service buttons.
#include <QCheckBox>
#include <QColor>
#include <QPalette>

#include "app/main_form.h"
#include "device/built_in_test.h"
#include "device/device_commands.h"
#include "ui_main_form.h"

namespace kr29 {

namespace {

QColor ColourOf(ItemColour colour)
{
    switch (colour) {
    case ItemColour::White: return QColor(255, 255, 255);
    case ItemColour::Gray: return QColor(128, 128, 128);
    case ItemColour::Green: return QColor(0, 128, 0);
    case ItemColour::Red: return QColor(255, 0, 0);
    }
    return {};
}

// A check box fills its background (when asked to) with the brush of its
// background role, which for a button is not Window: the colour goes there.
void Colour(QCheckBox* box, ItemColour colour)
{
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    p.setColor(box->backgroundRole(), ColourOf(colour));
    box->setPalette(p);
}

int TagOf(const QCheckBox* box) { return box->property("Tag").toInt(); }

QList<QCheckBox*> TestItemBoxes(Ui::TForm1& f) { return f.GroupBoxTestItems->findChildren<QCheckBox*>(); }

// Every requested item turns green or red by its bit in the result; the others
// keep their colour. The tags decide, not the ticks: a box ticked during the
// test is coloured by the request that was sent.
void ShowTestResults(Ui::TForm1& f, std::uint32_t request, std::uint32_t result)
{
    for (QCheckBox* box : TestItemBoxes(f)) {
        if (std::optional<ItemColour> colour = ResultColour(TagOf(box), request, result)) Colour(box, *colour);
    }
}

// A service button: its command as the one operation on the port.
void RunCommandButton(TForm1& form, QWidget* button, const DeviceCommand& command)
{
    TForm1::DeviceOperation operation(form);
    if (!operation.started()) return;
    form.SetControlEnabled(button, false);
    RunDeviceCommand(form.session(), command);
    form.SetControlEnabled(button, true);
}

}  // namespace

void TForm1::BitBtn_TestClick()
{
    Ui::TForm1& f = *ui_;
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    ShowTestLamp(0);
    SetControlEnabled(f.BitBtn_Test, false);
    const TestOutcome outcome = RunBuiltInTest(session_, [this] { return CollectTestMask(); });
    if (outcome.status != TestStatus::NoPort && outcome.status != TestStatus::Refused) {
        if (outcome.resultCame()) f.Edit_batt->setText(QString::number(outcome.battery));
        ShowTestLamp(static_cast<int>(outcome.lamp));
        if (outcome.resultCame()) ShowTestResults(f, outcome.request, outcome.result);
    }
    SetControlEnabled(f.BitBtn_Test, true);
}

// Exactly one of the four lamps is visible: 0 gray, 1 green, 2 red, 3 yellow.
void TForm1::ShowTestLamp(int state)
{
    Ui::TForm1& f = *ui_;
    f.ImageGRAY->setVisible(state == 0);
    f.ImageGREEN->setVisible(state == 1);
    f.ImageRED->setVisible(state == 2);
    f.ImageYELLOWx->setVisible(state == 3);
    for (QWidget* lamp : {f.ImageGRAY, f.ImageGREEN, f.ImageRED, f.ImageYELLOWx}) lamp->update();
}

// Ticked items turn gray and add their bit; the others turn white.
unsigned TForm1::CollectTestMask()
{
    std::uint32_t mask = 0;
    for (QCheckBox* box : TestItemBoxes(*ui_)) {
        if (box->isChecked()) {
            Colour(box, ItemColour::Gray);
            mask |= TestItemBit(TagOf(box));
        } else {
            Colour(box, ItemColour::White);
        }
    }
    return mask;
}

// A display check without the device: every ticked item turns green.
void TForm1::Button2Click()
{
    const std::uint32_t mask = CollectTestMask();
    ShowTestResults(*ui_, mask, mask);
    frontend_.ShowMessage(DisplayCheckText(mask));
}

void TForm1::Button_RebootClick()
{
    Ui::TForm1& f = *ui_;
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    SetControlEnabled(f.Button_Reboot, false);
    // The connect button's work closes the connection and resets the window.
    RebootDevice(session_, [this] { ToggleConnection(); });
    SetControlEnabled(f.Button_Reboot, true);
}

void TForm1::Button_VCON_ONClick() { RunCommandButton(*this, ui_->Button_VCON_ON, kEnableNmea); }

void TForm1::Button_GPSVCOM_OFFClick() { RunCommandButton(*this, ui_->Button_GPSVCOM_OFF, kDisableNmea); }

void TForm1::Button_GPSPWRONClick() { RunCommandButton(*this, ui_->Button_GPSPWRON, kGpsPowerOn); }

void TForm1::Button_GPSPWROFFClick() { RunCommandButton(*this, ui_->Button_GPSPWROFF, kGpsPowerOff); }

void TForm1::Button_GPS_ColdStartClick()
{
    Ui::TForm1& f = *ui_;
    DeviceOperation operation(*this);
    if (!operation.started()) return;
    SetControlEnabled(f.Button_GPS_ColdStart, false);
    GpsColdStart(session_, [this] { ToggleConnection(); });
    SetControlEnabled(f.Button_GPS_ColdStart, true);
}

void TForm1::Button_debugClick() { RunCommandButton(*this, ui_->Button_debug, kLinkDebugFlagOn); }

}  // namespace kr29
