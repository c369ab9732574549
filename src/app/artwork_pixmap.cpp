// SPDX-License-Identifier: GPL-3.0-or-later
#include <QPainter>

#include "app/artwork.h"

namespace kr29 {

QPixmap ArtworkPixmap(const QString& resource, QSize size)
{
    QPixmap pixmap(size);
    // The pixmap starts transparent, so it is returned at the requested size even when the
    // resource fails to load.
    pixmap.fill(Qt::transparent);
    Artwork artwork;
    if (!artwork.Load(resource)) return pixmap;
    QPainter painter(&pixmap);
    // Drawn over the whole pixmap, so the picture's aspect ratio is not kept.
    artwork.Render(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

}  // namespace kr29
