// SPDX-License-Identifier: GPL-3.0-or-later
// kr29-artwork-png SVG OUT: renders one SVG of the artwork, for builds that
// have no Qt SVG (the Windows one). Run at build time. OUT ending in .png gets
// the picture at twice its size; OUT ending in .ico gets a Windows icon of the
// sizes the shell asks for, each a PNG inside.
#include <cstdint>
#include <cstdio>

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QSvgRenderer>

#include "app/file_name_text.h"

namespace {

QImage Render(QSvgRenderer& renderer, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return image;
}

QByteArray PngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void PutLe(QByteArray& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// ICONDIR, one ICONDIRENTRY per size, then the PNGs (Windows Vista and later
// read PNG entries; 256 is written as 0).
QByteArray IconOf(QSvgRenderer& renderer)
{
    const QList<int> sizes = {16, 24, 32, 48, 64, 256};
    QList<QByteArray> pngs;
    for (int size : sizes) pngs.append(PngOf(Render(renderer, QSize(size, size))));
    QByteArray out;
    PutLe(out, 0, 2);
    PutLe(out, 1, 2);  // an icon, not a cursor
    PutLe(out, static_cast<std::uint32_t>(sizes.size()), 2);
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        PutLe(out, sizes[i] & 0xFF, 1);
        PutLe(out, sizes[i] & 0xFF, 1);
        PutLe(out, 0, 2);   // no palette, reserved
        PutLe(out, 1, 2);   // planes
        PutLe(out, 32, 2);  // bits per pixel
        PutLe(out, static_cast<std::uint32_t>(pngs[i].size()), 4);
        PutLe(out, offset, 4);
        offset += static_cast<std::uint32_t>(pngs[i].size());
    }
    for (const QByteArray& png : pngs) out.append(png);
    return out;
}

bool Write(QSvgRenderer& renderer, const QString& out)
{
    if (!out.endsWith(QLatin1String(".ico"))) return Render(renderer, renderer.defaultSize() * 2).save(out, "PNG");
    QFile file(out);
    return file.open(QIODevice::WriteOnly) && file.write(IconOf(renderer)) >= 0 && file.flush();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kr29-artwork-png SVG PNG|ICO\n");
        return 2;
    }
    // Needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer{kr29::QtFileName(argv[1])};
    if (!renderer.isValid()) {
        std::fprintf(stderr, "kr29-artwork-png: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!Write(renderer, kr29::QtFileName(argv[2]))) {
        std::fprintf(stderr, "kr29-artwork-png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
