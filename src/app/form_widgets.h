// SPDX-License-Identifier: GPL-3.0-or-later
// The few controls of the form that Qt has no ready match for: a plain panel
// with a caption, a picture that scales its SVG and reports double-clicks, the
// yellow-and-red gauge, and the port selector that reports its drop-down.
#pragma once

#include <QComboBox>
#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "app/artwork.h"

namespace kr29 {

// A raised panel; its caption is drawn in the middle, under any child control.
class TPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit TPanel(QWidget* parent = nullptr);
    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    QColor color() const;
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// A picture of the artwork, stretched to the control and kept centred.
class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource)

public:
    explicit TImage(QWidget* parent = nullptr);
    QString source() const { return source_; }
    void setSource(const QString& resource);

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString source_;
    Artwork artwork_;
};

// The progress gauge: a yellow face, a red bar growing from the left and the
// percentage in the middle. Tag is free for the owner (CGauge_uart uses it to
// switch the per-byte step on and off).
class TCGauge : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Tag READ tag WRITE setTag)
    Q_PROPERTY(long maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(long progress READ progress WRITE setProgress)

public:
    explicit TCGauge(QWidget* parent = nullptr);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    long maximum() const { return maximum_; }
    void setMaximum(long maximum);
    long progress() const { return progress_; }
    void setProgress(long progress);
    // Whole percent shown, 0 to 100.
    int percent() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int tag_ = 0;
    long maximum_ = 100;
    long progress_ = 0;
};

// The port selector: an editable combo box that says when its list opens, so
// the list can be rebuilt just before the user sees it.
class PortComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit PortComboBox(QWidget* parent = nullptr);
    void showPopup() override;

signals:
    void dropDown();
};

}  // namespace kr29
