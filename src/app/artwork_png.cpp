// SPDX-License-Identifier: GPL-3.0-or-later
// Artwork from the PNGs the build rendered from the SVGs (at twice their size,
// so the pictures stay sharp when the form's controls scale them).
#include <QImage>
#include <QPainter>

#include "app/artwork.h"

namespace kr29 {

struct Artwork::Picture {
    QImage image;
};

Artwork::Artwork() : picture_(std::make_unique<Picture>()) {}
Artwork::~Artwork() = default;

bool Artwork::Load(const QString& resource)
{
    // The resource keeps its .svg name: the format is given, not guessed from it.
    picture_->image = QImage(resource, "PNG");
    return !picture_->image.isNull();
}

bool Artwork::IsValid() const { return !picture_->image.isNull(); }
QSizeF Artwork::DefaultSize() const { return QSizeF(picture_->image.size()); }

void Artwork::Render(QPainter& painter, const QRectF& target) const
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_->image);
}

}  // namespace kr29
