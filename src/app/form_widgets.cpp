// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form_widgets.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

namespace kr29 {

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    // Auto-fill lets the Window colour set by setColor paint the background.
    setAutoFillBackground(true);
}

void TPanel::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

// Read from the palette's Window role, the one setColor writes.
QColor TPanel::color() const { return palette().color(QPalette::Window); }

void TPanel::setColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

void TPanel::paintEvent(QPaintEvent* event)
{
    // The frame is painted first and the caption over it; child controls paint later, over the
    // caption.
    QFrame::paintEvent(event);
    if (caption_.isEmpty()) return;
    QPainter painter(this);
    painter.drawText(contentsRect(), Qt::AlignCenter, caption_);
}

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setSource(const QString& resource)
{
    source_ = resource;
    artwork_.Load(resource);
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (!artwork_.IsValid()) return;
    QSizeF size = artwork_.DefaultSize();
    if (size.isEmpty()) return;
    // The artwork keeps its aspect and is centred, e.g. 100x50 in a 300x300 control becomes
    // 300x150 at y 75.
    size.scale(QSizeF(width(), height()), Qt::KeepAspectRatio);
    QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    QPainter painter(this);
    artwork_.Render(painter, target);
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) emit doubleClicked();
}

TCGauge::TCGauge(QWidget* parent) : QWidget(parent) {}

void TCGauge::setMaximum(long maximum)
{
    maximum_ = maximum;
    update();
}

void TCGauge::setProgress(long progress)
{
    progress_ = progress;
    update();
}

int TCGauge::percent() const
{
    // Whole percent, e.g. progress 1 of 3 gives 33; the long long product keeps progress times 100
    // from overflowing.
    if (maximum_ <= 0 || progress_ <= 0) return 0;
    if (progress_ >= maximum_) return 100;
    return static_cast<int>(static_cast<long long>(progress_) * 100 / maximum_);
}

void TCGauge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Shrinking by one keeps the outline drawn by drawRect inside the control.
    QRect face = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(face, QColor(255, 255, 0));
    // The share is clamped to 0..1, so a progress beyond the maximum fills the bar and a negative
    // one leaves it empty.
    double part = maximum_ > 0 ? std::clamp(static_cast<double>(progress_) / maximum_, 0.0, 1.0) : 0.0;
    int barWidth = static_cast<int>(face.width() * part);
    if (barWidth > 0) painter.fillRect(QRect(face.left(), face.top(), barWidth, face.height()), QColor(255, 0, 0));
    painter.setPen(Qt::black);
    painter.drawRect(face);
    painter.drawText(face, Qt::AlignCenter, QString::number(percent()) + QLatin1Char('%'));
}

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {}

void PortComboBox::showPopup()
{
    // The signal goes out before the list opens, so a connected slot can rebuild the items first.
    emit dropDown();
    QComboBox::showPopup();
}

}  // namespace kr29
