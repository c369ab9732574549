// SPDX-License-Identifier: GPL-3.0-or-later
// Artwork drawn from its SVG with Qt SVG, at any size.
#include <QPainter>
#include <QSvgRenderer>

#include "app/artwork.h"

namespace kr29 {

struct Artwork::Picture {
    QSvgRenderer renderer;
};

Artwork::Artwork() : picture_(std::make_unique<Picture>()) {}
Artwork::~Artwork() = default;

bool Artwork::Load(const QString& resource) { return picture_->renderer.load(resource); }
bool Artwork::IsValid() const { return picture_->renderer.isValid(); }
QSizeF Artwork::DefaultSize() const { return picture_->renderer.defaultSize(); }

void Artwork::Render(QPainter& painter, const QRectF& target) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    picture_->renderer.render(&painter, target);
}

}  // namespace kr29
