#include "ui/ImageLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <algorithm>

namespace {

QString& SkinFolderSetting()
{
    static QString folder;
    return folder;
}

}  // namespace

void ImageLoader::SetSkinFolder(const QString& folder) { SkinFolderSetting() = folder; }

QString ImageLoader::SkinFolder()
{
    if (!SkinFolderSetting().isEmpty())
        return SkinFolderSetting();
    const QString base = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return base + QStringLiteral("/skin");
}

bool ImageLoader::LoadResource(int id, int type)
{
    return LoadFile(SkinFolder() + QStringLiteral("/%1.png").arg(id), type);
}

bool ImageLoader::LoadFile(const QString& path, int type)
{
    image_ = QImage();
    if (type != kImagePng)
        return false;
    QImage decoded(path, "PNG");
    if (decoded.isNull())
        return false;
    image_ = decoded.convertToFormat(QImage::Format_ARGB32);
    return true;
}

void ImageLoader::SetTransparentColor(ColorRef color)
{
    if (!image_.isNull())
        image_ = KeyedImage(image_, color).convertToFormat(QImage::Format_ARGB32);
}

SkinBitmap ImageLoader::GetBitmap()
{
    SkinBitmap bitmap;
    if (!image_.isNull()) {
        bitmap.image = std::move(image_);
        bitmap.width = bitmap.image.width();
        bitmap.height = bitmap.image.height();
    }
    image_ = QImage();
    return bitmap;
}

SkinBitmap LoadSkinImage(int id)
{
    ImageLoader loader;
    loader.LoadResource(id, kImagePng);
    return loader.GetBitmap();
}

QImage KeyedImage(const QImage& image, ColorRef key)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb keyRgb =
        qRgb(static_cast<int>(key & 0xFF), static_cast<int>((key >> 8) & 0xFF), static_cast<int>((key >> 16) & 0xFF));
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((line[x] & 0x00FFFFFF) == (keyRgb & 0x00FFFFFF))
                line[x] = 0;
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

namespace {

// `image` keyed by `key`; keyed copies are cached per source image and key: skins are drawn on
// every repaint. UI thread only.
const QImage& CachedKeyedImage(const QImage& image, ColorRef key)
{
    struct Entry {
        qint64 source = 0;
        ColorRef key = 0;
        QImage keyed;
    };
    static Entry cache[32];
    static unsigned next = 0;
    for (const Entry& e : cache) {
        if (e.source == image.cacheKey() && e.key == key && !e.keyed.isNull())
            return e.keyed;
    }
    Entry& slot = cache[next++ % 32];
    slot.source = image.cacheKey();
    slot.key = key;
    slot.keyed = KeyedImage(image, key);
    return slot.keyed;
}

}  // namespace

void DrawTransparent(QPainter& painter, int x, int y, const QImage& image, ColorRef key)
{
    if (!image.isNull())
        painter.drawImage(x, y, CachedKeyedImage(image, key));
}

void DrawTransparentWide(QPainter& painter, int x, int y, int width, const QImage& image, ColorRef key)
{
    if (image.isNull())
        return;
    const int w = image.width();
    const int h = image.height();
    const int cap = std::min(w / 3, 10);
    if (width <= w || cap <= 0) {
        DrawTransparent(painter, x, y, image, key);
        return;
    }
    const QImage& keyed = CachedKeyedImage(image, key);
    painter.drawImage(QRect(x, y, cap, h), keyed, QRect(0, 0, cap, h));
    painter.drawImage(QRect(x + cap, y, width - 2 * cap, h), keyed, QRect(cap, 0, w - 2 * cap, h));
    painter.drawImage(QRect(x + width - cap, y, cap, h), keyed, QRect(w - cap, 0, cap, h));
}
