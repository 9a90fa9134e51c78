#pragma once
// ImageLoader: the skins of the windows. A "resource" is the PNG file "<skin folder>/<id>.png"
// of the program folder; the default skin folder is "skin" beside the executable.
//
// Transparency: the skins mark their transparent pixels with a colour key (0xFF00FF, 0x000000 or
// a background colour, as each window uses it). Drawing "by transparent blitting" skips every pixel
// whose colour equals the key (DrawTransparent); pixels that are transparent in the file itself
// stay transparent too.
//
// UI thread only (QImage and QPainter are used on the UI thread of each program); the prefetch
// decodes on a thread of its own and hands its images over under a lock.
#include "ui/ColorRef.h"

#include <QImage>
#include <QString>

class QPainter;

// Image types of LoadResource/LoadFile; only kImagePng decodes anything.
enum ImageType : int {
    kImageBitmap = 1,
    kImageGif = 2,
    kImageJpg = 3,
    kImagePng = 4,
};

// A decoded skin image; null (0 x 0) when nothing was decoded.
struct SkinBitmap {
    QImage image;
    int width = 0;
    int height = 0;

    bool IsNull() const { return image.isNull(); }
};

class ImageLoader {
public:
    virtual ~ImageLoader() = default;

    // The folder of the skin files; empty = "skin" beside the executable.
    static void SetSkinFolder(const QString& folder);
    static QString SkinFolder();

    // Decodes the skin folder's PNG files on a thread of its own while the program starts, ahead
    // of the window that loads them: a later load of such a file takes its decoded image instead
    // of decoding it again; one the thread has not reached yet is decoded by the caller as before.
    // Files over 1 MiB, files past the first 512 and past 32 MiB of decoded images are left to
    // the caller.
    static void PrefetchSkins();
    // Ends the prefetch: the thread stops after the file it is decoding, is waited for, and the
    // images not taken are dropped. Loads decode their files again from now on.
    static void EndPrefetch();

    // Decodes "<skin folder>/<id>.png". Another type, or a missing or broken file, leaves the loader empty.
    bool LoadResource(int id, int type);
    bool LoadFile(const QString& path, int type);
    // Makes every pixel of that colour fully transparent.
    void SetTransparentColor(ColorRef color);
    // The decoded image, or a null one; the loader is empty afterwards.
    SkinBitmap GetBitmap();

private:
    QImage image_;
};

// Shortcut: the skin image `id` (null when it is missing).
SkinBitmap LoadSkinImage(int id);

// `image` with every pixel of colour `key` made transparent (ARGB32, premultiplied).
QImage KeyedImage(const QImage& image, ColorRef key);

// The colour key of the programs' window and tray icon (skin 128).
inline constexpr ColorRef kProgramIconKey = 0xFF00FF;
// The programs' window and tray icon: skin 128 keyed by kProgramIconKey; null when it is missing.
QImage ProgramIconImage();

// Draws `image` at (x, y) at its own size, skipping the pixels of colour `key`.
void DrawTransparent(QPainter& painter, int x, int y, const QImage& image, ColorRef key);
// The same `width` pixels wide: the image's ends (up to 10 pixels each) at their own size, its
// middle stretched between them. At most the image's width: DrawTransparent.
void DrawTransparentWide(QPainter& painter, int x, int y, int width, const QImage& image, ColorRef key);
