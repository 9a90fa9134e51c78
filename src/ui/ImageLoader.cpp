/*
 * Turns numbered PNG skin files into ARGB32 images, makes their key colour transparent and paints
 * them. A load goes from the id to a path in the skin folder, then to the map filled by the
 * prefetch thread, and decodes the file itself when the path is not there. Painting goes through a
 * small cache of keyed copies, which saves running the pixel loop on each repaint. While the
 * worker runs, the two threads share the decoded map, under its mutex, and the atomic stop flag.
 */
#include "ui/ImageLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

QString& SkinFolderSetting()
{
    static QString folder;
    return folder;
}

constexpr int kPrefetchFiles = 512;
constexpr qint64 kPrefetchFileBytes = 1 << 20;      // a file's size on disk
constexpr qint64 kPrefetchDecodedBytes = 32 << 20;  // all decoded images together

// A skin file decoded as LoadFile decodes it (null when it does not decode).
QImage DecodeSkinFile(const QString& path)
{
    const QImage decoded(path, "PNG");
    return decoded.isNull() ? QImage() : decoded.convertToFormat(QImage::Format_ARGB32);
}

// The prefetch's thread and what it has decoded so far, by path.
struct Prefetch {
    std::mutex mutex;
    QHash<QString, QImage> decoded;  // guarded by mutex
    std::atomic<bool> stop{false};
    std::thread worker;  // UI thread only

    // Stops the thread after the file it is decoding and waits for it.
    void Join()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }
    // A std::thread destroyed while still joinable ends the process, so program exit joins here if
    // EndPrefetch was not called.
    ~Prefetch() { Join(); }
};

Prefetch& Prefetched()
{
    static Prefetch prefetch;
    return prefetch;
}

// The prefetched image of `path`, if the thread has decoded it.
bool FindPrefetched(const QString& path, QImage& image)
{
    Prefetch& p = Prefetched();
    std::lock_guard lock(p.mutex);
    const auto it = p.decoded.constFind(path);
    if (it == p.decoded.constEnd())
        return false;
    image = it.value();
    return true;
}

}  // namespace

void ImageLoader::PrefetchSkins()
{
    Prefetch& p = Prefetched();
    // The worker stays joinable after its loop has ended, so a second call does nothing until
    // EndPrefetch has joined it.
    if (p.worker.joinable())
        return;
    // The paths are spelled as LoadResource spells them.
    const QString folder = SkinFolder();
    QStringList paths;
    for (const QFileInfo& file : QDir(folder).entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        if (paths.size() >= kPrefetchFiles)
            break;
        if (file.size() <= kPrefetchFileBytes)
            paths.append(folder + QLatin1Char('/') + file.fileName());
    }
    p.stop = false;
    p.worker = std::thread([&p, paths] {
        qint64 held = 0;
        for (const QString& path : paths) {
            if (p.stop)
                return;
            QImage image = DecodeSkinFile(path);
            if (image.isNull())
                continue;
            held += image.sizeInBytes();
            // The image that crosses the limit is dropped and ends the prefetch. A 1024 x 1024
            // skin takes 4 MiB as ARGB32, so eight of them fit exactly and a ninth stops the loop.
            if (held > kPrefetchDecodedBytes)
                return;
            std::lock_guard lock(p.mutex);
            p.decoded.insert(path, std::move(image));
        }
    });
}

void ImageLoader::EndPrefetch()
{
    Prefetch& p = Prefetched();
    // Joined before the lock is taken: the worker may need the mutex to store its last image, and
    // holding it here would leave both threads waiting.
    p.Join();
    std::lock_guard lock(p.mutex);
    p.decoded.clear();
}

void ImageLoader::SetSkinFolder(const QString& folder) { SkinFolderSetting() = folder; }

QString ImageLoader::SkinFolder()
{
    if (!SkinFolderSetting().isEmpty())
        return SkinFolderSetting();
    // applicationDirPath() needs an application object; before one exists the current directory
    // stands in. The result is not stored, so it can differ between an early and a later call.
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
    if (!FindPrefetched(path, image_))
        image_ = DecodeSkinFile(path);
    return !image_.isNull();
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

QImage ProgramIconImage()
{
    const SkinBitmap icon = LoadSkinImage(128);
    return icon.IsNull() ? QImage() : KeyedImage(icon.image, kProgramIconKey);
}

QImage KeyedImage(const QImage& image, ColorRef key)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // ColorRef keeps red in the low byte, QRgb keeps blue there. Key 0x2A2222 is red 0x22, green
    // 0x22, blue 0x2A and so matches pixels whose low 24 bits are 0x22222A.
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
        // cacheKey() changes when an image's pixels are altered, so a changed skin misses; the
        // null test passes over slots not filled yet.
        if (e.source == image.cacheKey() && e.key == key && !e.keyed.isNull())
            return e.keyed;
    }
    // Slots are reused in turn: the 33rd miss overwrites the first entry. A returned reference is
    // therefore good only until its slot comes round again.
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
    // An image under 3 pixels wide gives cap 0 and is drawn unstretched. A 40 pixel image drawn
    // 100 wide gets caps of 10, and its middle 20 columns are stretched to 80.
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
