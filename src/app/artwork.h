// SPDX-License-Identifier: GPL-3.0-or-later
// A picture of the window's artwork, by its resource name (":/kr29/device.svg").
// Where Qt SVG is at hand the SVG itself is drawn; elsewhere the build has
// rendered each one to a PNG under the same resource name.
#pragma once

#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <memory>

class QPainter;

namespace kr29 {

class Artwork {
public:
    Artwork();
    ~Artwork();
    Artwork(const Artwork&) = delete;
    Artwork& operator=(const Artwork&) = delete;

    // False when the resource is missing or unreadable.
    bool Load(const QString& resource);
    bool IsValid() const;
    // The picture's own size; its aspect ratio is what callers keep.
    QSizeF DefaultSize() const;
    void Render(QPainter& painter, const QRectF& target) const;

private:
    struct Picture;
    std::unique_ptr<Picture> picture_;
};

// The resource drawn at the given size (window icon, button glyphs).
QPixmap ArtworkPixmap(const QString& resource, QSize size);

}  // namespace kr29
