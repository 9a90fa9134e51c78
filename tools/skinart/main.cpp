// skinart: writes the skin images of the programs into a program folder: "skin/<id>.png" for
// every image id the windows load, "skin/128.png" (the window and tray icon) and
// "Icon/NoImage.png" (the tile icon of a game without its own icon).
//
// usage: skinart PROGRAM_FOLDER FONT_FOLDER
//
// The art is flat: dark panels, one accent colour, glyphs drawn with paths. Pixels that the
// windows draw as transparent carry the colour key their window uses (0x000000 for image buttons,
// the title-bar buttons and check boxes, 0xFF00FF for the menu bar, the settings dialog's logo and
// the icons); glyph edges are blended against the colour the image is shown on, so no key colour
// fringes appear. An image that two windows draw with different keys (the options dialogs' title
// icon) is transparent in the file itself, which the skin loader keeps whatever the key.
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// Palette (RGB).
const QColor kKeyBlack(0, 0, 0);
const QColor kKeyMagenta(255, 0, 255);
const QColor kTitle(19, 19, 19);        // title strips
const QColor kPanel(36, 37, 38);        // dialog body (COLORREF 0x262524)
const QColor kMenuBar(34, 34, 42);      // menu bar (COLORREF 0x2A2222)
const QColor kTile(39, 41, 45);         // game tile (COLORREF 0x2D2927)
const QColor kTileSelected(21, 0, 45);  // expanded tile / game list (COLORREF 0x2D0015)
const QColor kAccent(87, 122, 213);
const QColor kAccentLight(120, 152, 235);
const QColor kAccentDark(60, 88, 165);
const QColor kText(194, 188, 188);
const QColor kLine(64, 62, 66);
const QColor kGrey(92, 90, 94);

QString g_family;
QString g_out;
int g_written = 0;
bool g_failed = false;

QFont Font(int pixels, bool bold)
{
    QFont font(g_family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Writes `image` opaque, or with its alpha channel when `withAlpha`.
void Save(const QString& relative, const QImage& image, bool withAlpha = false)
{
    const QString path = g_out + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.convertToFormat(withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32).save(path, "PNG")) {
        std::fprintf(stderr, "skinart: cannot write %s\n", qPrintable(path));
        g_failed = true;
        return;
    }
    ++g_written;
}

using Draw = std::function<void(QPainter&)>;

// An image of `size`: the art drawn antialiased over `backdrop` (the colour it is shown on);
// every pixel the art does not touch becomes `key`.
QImage Keyed(QSize size, const QColor& backdrop, const QColor& key, const Draw& draw)
{
    QImage art(size, QImage::Format_ARGB32_Premultiplied);
    art.fill(backdrop);
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    for (QImage* target : {&art, &mask}) {
        QPainter p(target);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        draw(p);
    }
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (qAlpha(mask.pixel(x, y)) == 0) {
                art.setPixel(x, y, key.rgb());
            } else if ((art.pixel(x, y) & 0xFFFFFF) == (key.rgb() & 0xFFFFFF)) {
                // Art that happens to hit the key exactly would vanish: nudge it.
                art.setPixel(x, y, QColor(key.red() ^ 1, key.green(), key.blue()).rgb());
            }
        }
    }
    return art;
}

// As Keyed, for an image that windows draw with different keys: the pixels the art does not touch
// are fully transparent in the file (black underneath).
QImage KeyedForAnyKey(QSize size, const QColor& backdrop, const Draw& draw)
{
    QImage art = Keyed(size, backdrop, kKeyBlack, draw).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if ((art.pixel(x, y) & 0xFFFFFF) == 0)
                art.setPixel(x, y, qRgba(0, 0, 0, 0));
    return art;
}

// An opaque image drawn over `fill`.
QImage Opaque(QSize size, const QColor& fill, const Draw& draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p);
    return image;
}

enum Look { kNormal, kHover, kPressed, kDisabled };

QColor Shade(const QColor& base, Look look)
{
    switch (look) {
    case kHover: return base.lighter(125);
    case kPressed: return base.darker(130);
    case kDisabled: return kGrey.darker(120);
    default: return base;
    }
}

void RoundedFill(QPainter& p, const QRectF& r, qreal radius, const QColor& fill, const QColor& border)
{
    p.setPen(border.isValid() ? QPen(border, 1) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// A flat button face without caption (the button draws its caption).
QImage Face(QSize size, const QColor& base, Look look, const QColor& backdrop, const QColor& key = kKeyBlack)
{
    return Keyed(size, backdrop, key, [&](QPainter& p) {
        const QColor fill = Shade(base, look);
        RoundedFill(p, QRectF(0, 0, size.width(), size.height()), 4, fill, fill.lighter(130));
        if (look == kPressed) {
            p.setPen(QPen(fill.darker(140), 1));
            p.drawLine(QPointF(3, 1.5), QPointF(size.width() - 3, 1.5));
        }
    });
}

QPen GlyphPen(const QColor& color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A small square icon button: `glyph` drawn in the look's colour on a face that only shows on hover
// and press (title bars, menu bar).
QImage IconButton(QSize size, Look look, const QColor& backdrop, const QColor& key,
                  const std::function<void(QPainter&, const QColor&)>& glyph, bool danger = false)
{
    return Keyed(size, backdrop, key, [&](QPainter& p) {
        if (look != kNormal) {
            const QColor face = danger ? QColor(196, 52, 52) : QColor(70, 70, 84);
            RoundedFill(p, QRectF(0, 0, size.width(), size.height()), 3, look == kPressed ? face.darker(130) : face,
                        {});
        }
        const QColor color = look == kNormal ? kText : QColor(240, 240, 245);
        glyph(p, color);
    });
}

void Cross(QPainter& p, const QColor& color, const QRectF& r, qreal width)
{
    p.setPen(GlyphPen(color, width));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void Chevron(QPainter& p, const QColor& color, QPointF c, qreal s, int direction, qreal width)
{
    // direction: 0 left, 1 right, 2 up, 3 down
    QPolygonF poly;
    switch (direction) {
    case 0:
        poly << QPointF(c.x() + s / 2, c.y() - s) << QPointF(c.x() - s / 2, c.y()) << QPointF(c.x() + s / 2, c.y() + s);
        break;
    case 1:
        poly << QPointF(c.x() - s / 2, c.y() - s) << QPointF(c.x() + s / 2, c.y()) << QPointF(c.x() - s / 2, c.y() + s);
        break;
    case 2:
        poly << QPointF(c.x() - s, c.y() + s / 2) << QPointF(c.x(), c.y() - s / 2) << QPointF(c.x() + s, c.y() + s / 2);
        break;
    default:
        poly << QPointF(c.x() - s, c.y() - s / 2) << QPointF(c.x(), c.y() + s / 2) << QPointF(c.x() + s, c.y() - s / 2);
    }
    p.setPen(GlyphPen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(poly);
}

void Gear(QPainter& p, const QColor& color, QPointF c, qreal r)
{
    p.setPen(GlyphPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r * 0.62, r * 0.62);
    p.drawEllipse(c, r * 0.22, r * 0.22);
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        p.drawLine(t.map(QPointF(0, -r * 0.66)), t.map(QPointF(0, -r)));
    }
}

void LogoText(QPainter& p, const QRectF& r, int pixels, Qt::Alignment align)
{
    p.setFont(Font(pixels, true));
    p.setPen(kAccentLight);
    p.drawText(r, align, QStringLiteral("KESU"));
}

// A dialog background: title strip over a panel, with a thin frame.
QImage DialogBackground(QSize size, int titleHeight, const QColor& key = QColor())
{
    auto draw = [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(0, 0, size.width(), size.height()), kPanel);
        p.fillRect(QRect(0, 0, size.width(), titleHeight), kTitle);
        p.fillRect(QRect(0, titleHeight, size.width(), 2), kAccent);
        p.setPen(kLine);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(0, 0, size.width() - 1, size.height() - 1));
    };
    return key.isValid() ? Keyed(size, kPanel, key, draw) : Opaque(size, kPanel, draw);
}

void MakeDialogButtons()
{
    // 100 x 30, normal / hover / pressed: OK (423, 425, 426), Cancel (419, 421, 422), the grey
    // third button (427, 429, 430); the update bootstrapper's box: OK (144, 146, 147), Cancel
    // (140, 142, 143).
    struct Set {
        int ids[3];
        QColor base;
    };
    const QColor cancel(78, 76, 82);
    const Set sets[] = {
        {{423, 425, 426}, kAccent}, {{419, 421, 422}, cancel}, {{427, 429, 430}, QColor(62, 70, 84)},
        {{144, 146, 147}, kAccent}, {{140, 142, 143}, cancel},
    };
    const Look looks[3] = {kNormal, kHover, kPressed};
    for (const Set& s : sets) {
        for (int i = 0; i < 3; ++i)
            Save(QStringLiteral("skin/%1.png").arg(s.ids[i]), Face({100, 30}, s.base, looks[i], kPanel));
    }
}

void MakeTitleButtons()
{
    const QSize size(20, 20);
    auto close = [](QPainter& p, const QColor& c) { Cross(p, c, QRectF(6, 6, 8, 8), 1.8); };
    auto minimise = [](QPainter& p, const QColor& c) {
        p.setPen(GlyphPen(c, 1.8));
        p.drawLine(QPointF(5.5, 13.5), QPointF(14.5, 13.5));
    };
    auto maximise = [](QPainter& p, const QColor& c) {
        p.setPen(GlyphPen(c, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(5.5, 5.5, 9, 9));
        p.drawLine(QPointF(5.5, 7), QPointF(14.5, 7));
    };
    auto option = [](QPainter& p, const QColor& c) { Gear(p, c, QPointF(10, 10), 6.5); };
    // Main window: Exit 431/432/433, Minimize 438/437/436, Maximize 441/440/439, Option 444/443/442
    // (normal, hover, pressed). The options dialogs use Exit too.
    struct Set {
        int normal, hover, pressed;
        std::function<void(QPainter&, const QColor&)> glyph;
        bool danger;
    };
    // clang-format off
    const Set sets[] = {
        {431, 432, 433, close, true},     {438, 437, 436, minimise, false}, {441, 440, 439, maximise, false},
        {444, 443, 442, option, false},   {134, 135, 136, close, true},
    };
    // clang-format on
    for (const Set& s : sets) {
        Save(QStringLiteral("skin/%1.png").arg(s.normal),
             IconButton(size, kNormal, kTitle, kKeyBlack, s.glyph, s.danger));
        Save(QStringLiteral("skin/%1.png").arg(s.hover),
             IconButton(size, kHover, kTitle, kKeyBlack, s.glyph, s.danger));
        Save(QStringLiteral("skin/%1.png").arg(s.pressed),
             IconButton(size, kPressed, kTitle, kKeyBlack, s.glyph, s.danger));
    }
    // Logo of the title strip (316), one image for every state.
    Save(QStringLiteral("skin/316.png"), Keyed({80, 22}, kTitle, kKeyBlack, [](QPainter& p) {
             p.setBrush(kAccent);
             p.setPen(Qt::NoPen);
             p.drawRoundedRect(QRectF(0, 2, 18, 18), 4, 4);
             p.setFont(Font(13, true));
             p.setPen(Qt::white);
             p.drawText(QRectF(0, 2, 18, 18), Qt::AlignCenter, QStringLiteral("K"));
             LogoText(p, QRectF(23, 0, 57, 22), 15, Qt::AlignLeft | Qt::AlignVCenter);
         }));
}

void MakeMenuBar()
{
    const QSize size(21, 20);
    auto back = [](QPainter& p, const QColor& c) { Chevron(p, c, QPointF(10.5, 10), 5, 0, 2); };
    auto next = [](QPainter& p, const QColor& c) { Chevron(p, c, QPointF(10.5, 10), 5, 1, 2); };
    auto reload = [](QPainter& p, const QColor& c) {
        p.setPen(GlyphPen(c, 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(5, 4.5, 11, 11), 60 * 16, 290 * 16);
        QPolygonF head;
        head << QPointF(13.2, 2.8) << QPointF(16.6, 5.6) << QPointF(12.6, 7.4);
        p.setBrush(c);
        p.setPen(GlyphPen(c, 1));
        p.drawPolygon(head);
    };
    auto home = [](QPainter& p, const QColor& c) {
        p.setPen(GlyphPen(c, 1.7));
        p.setBrush(Qt::NoBrush);
        QPolygonF roof;
        roof << QPointF(4, 10) << QPointF(10.5, 4) << QPointF(17, 10);
        p.drawPolyline(roof);
        p.drawPolyline(QPolygonF() << QPointF(6.5, 9) << QPointF(6.5, 16) << QPointF(14.5, 16) << QPointF(14.5, 9));
    };
    struct Set {
        int normal, hover, pressed;
        std::function<void(QPainter&, const QColor&)> glyph;
    };
    const Set sets[] = {{406, 407, 408, back}, {409, 410, 411, next}, {415, 416, 417, reload}, {412, 413, 414, home}};
    for (const Set& s : sets) {
        Save(QStringLiteral("skin/%1.png").arg(s.normal), IconButton(size, kNormal, kMenuBar, kKeyMagenta, s.glyph));
        Save(QStringLiteral("skin/%1.png").arg(s.hover), IconButton(size, kHover, kMenuBar, kKeyMagenta, s.glyph));
        Save(QStringLiteral("skin/%1.png").arg(s.pressed), IconButton(size, kPressed, kMenuBar, kKeyMagenta, s.glyph));
    }
    // The text tabs (435): fully keyed; the tab shows its caption on the bar.
    Save(QStringLiteral("skin/435.png"), Keyed({120, 34}, kMenuBar, kKeyMagenta, [](QPainter&) {}));
}

void MakeCheckBoxes()
{
    // 345 off, 346 on, 16 x 16, colour key black; shown on dialog panels.
    for (int on = 0; on < 2; ++on) {
        Save(QStringLiteral("skin/%1.png").arg(345 + on), Keyed({16, 16}, kPanel, kKeyBlack, [on](QPainter& p) {
                 RoundedFill(p, QRectF(1, 1, 14, 14), 3, on ? kAccent : QColor(30, 30, 32), on ? kAccentLight : kGrey);
                 if (on) {
                     p.setPen(GlyphPen(Qt::white, 2));
                     p.drawPolyline(QPolygonF() << QPointF(4.5, 8.5) << QPointF(7, 11) << QPointF(11.5, 5));
                 }
             }));
    }
}

void MakeDialogBackgrounds()
{
    // Message box (459) and the bootstrapper's box (137): 392 x 222; quit dialog (468): 392 x 236.
    Save(QStringLiteral("skin/459.png"), DialogBackground({392, 222}, 32));
    Save(QStringLiteral("skin/137.png"), DialogBackground({392, 222}, 38));
    Save(QStringLiteral("skin/468.png"), Opaque({392, 236}, kPanel, [](QPainter& p) {
             p.drawImage(0, 0, DialogBackground({392, 236}, 32));
             p.setPen(kLine);
             p.drawLine(10, 118, 381, 118);
         }));
    // Restore dialog (469): 392 x 140.
    Save(QStringLiteral("skin/469.png"), DialogBackground({392, 140}, 32));
    // Options dialogs (418): 502 x 462, colour key 0xFF00FF outside the rounded frame.
    Save(QStringLiteral("skin/418.png"), Keyed({502, 462}, kPanel, kKeyMagenta, [](QPainter& p) {
             p.setRenderHint(QPainter::Antialiasing, false);
             p.fillRect(QRect(0, 0, 502, 462), kPanel);
             p.fillRect(QRect(0, 0, 502, 36), kTitle);
             p.fillRect(QRect(0, 36, 502, 2), kAccent);
             p.setPen(kLine);
             // Each row's line runs between its text (two lines' room, down to 102 + 68 n) and the
             // next row's list (from 133 + 68 n).
             for (int row = 0; row < 4; ++row)
                 p.drawLine(30, 114 + row * 68, 471, 114 + row * 68);
             p.drawRect(QRect(0, 0, 501, 461));
         }));
    // Icon (434, 18 x 20) of both options dialogs' title strip: the settings dialog keys it with
    // 0xFF00FF, the per-game options with black. Logo (379, 170 x 27) of the settings dialog,
    // keyed 0xFF00FF.
    Save(QStringLiteral("skin/434.png"),
         KeyedForAnyKey({18, 20}, kTitle, [](QPainter& p) { Gear(p, kAccentLight, QPointF(9, 10), 8); }), true);
    Save(QStringLiteral("skin/379.png"), Keyed({170, 27}, kTitle, kKeyMagenta, [](QPainter& p) {
             LogoText(p, QRectF(0, 0, 70, 27), 18, Qt::AlignLeft | Qt::AlignVCenter);
             p.setFont(Font(12, false));
             p.setPen(kText);
             p.drawText(QRectF(62, 0, 108, 27), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Launcher"));
         }));
}

void MakeSignIn()
{
    // Sign-in background (325): 422 x 542, shown as it is.
    Save(QStringLiteral("skin/325.png"), Opaque({422, 542}, kPanel, [](QPainter& p) {
             p.fillRect(QRect(0, 0, 422, 40), kTitle);
             p.fillRect(QRect(0, 40, 422, 2), kAccent);
             p.setBrush(kAccent);
             p.setPen(Qt::NoPen);
             p.drawRoundedRect(QRectF(171, 80, 80, 80), 18, 18);
             p.setFont(Font(54, true));
             p.setPen(Qt::white);
             p.drawText(QRectF(171, 80, 80, 80), Qt::AlignCenter, QStringLiteral("K"));
             p.setFont(Font(11, true));
             p.setPen(kText);
             p.drawText(QRectF(65, 182, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ID"));
             p.drawText(QRectF(65, 237, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("PASSWORD"));
             // Frames of the two edits (ID 65,201 260 x 25 beside the account list; password 65,256 286 x 25).
             RoundedFill(p, QRectF(60, 196, 302, 35), 4, QColor(29, 29, 36), kLine);
             RoundedFill(p, QRectF(60, 251, 302, 35), 4, QColor(29, 29, 36), kLine);
         }));
    // LOGIN (327, 328, 329): 300 x 54.
    const Look looks[3] = {kNormal, kHover, kPressed};
    for (int i = 0; i < 3; ++i)
        Save(QStringLiteral("skin/%1.png").arg(327 + i), Face({300, 54}, kAccent, looks[i], kPanel));
    // Social buttons, 96 x 44: Apple 330-332, Facebook 333-335, Google 336-338.
    struct Social {
        int first;
        const char* name;
        QColor color;
    };
    const Social socials[] = {{330, "Apple", QColor(70, 70, 76)},
                              {333, "Facebook", QColor(59, 89, 152)},
                              {336, "Google", QColor(80, 80, 88)}};
    for (const Social& s : socials) {
        for (int i = 0; i < 3; ++i) {
            Save(QStringLiteral("skin/%1.png").arg(s.first + i), Keyed({96, 44}, kPanel, kKeyBlack, [&](QPainter& p) {
                     const QColor fill = Shade(s.color, looks[i]);
                     RoundedFill(p, QRectF(0, 0, 96, 44), 4, fill, fill.lighter(130));
                     p.setFont(Font(12, true));
                     p.setPen(QColor(240, 240, 245));
                     p.drawText(QRectF(0, 0, 96, 44), Qt::AlignCenter, QString::fromLatin1(s.name));
                 }));
        }
    }
    // EXIT (312, 313, 314): 14 x 14.
    for (int i = 0; i < 3; ++i) {
        Save(QStringLiteral("skin/%1.png").arg(312 + i),
             IconButton(
                 {14, 14}, looks[i], kTitle, kKeyBlack,
                 [](QPainter& p, const QColor& c) { Cross(p, c, QRectF(3.5, 3.5, 7, 7), 1.6); }, true));
    }
    // JOIN (339, 340, 341) and the find links (342): 14 x 14 bullets left of their captions.
    auto bullet = [](QPainter& p, const QColor& c) {
        p.setPen(GlyphPen(c, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(1.5, 1.5, 11, 11));
        Chevron(p, c, QPointF(7.3, 7), 2.5, 1, 1.4);
    };
    for (int i = 0; i < 3; ++i)
        Save(QStringLiteral("skin/%1.png").arg(339 + i),
             IconButton({14, 14}, kNormal, kPanel, kKeyBlack, [&](QPainter& p, const QColor&) {
                 bullet(p, i == 0 ? kAccentLight : i == 1 ? QColor(170, 195, 255) : kAccentDark);
             }));
    Save(QStringLiteral("skin/342.png"),
         IconButton({14, 14}, kNormal, kPanel, kKeyBlack, [&](QPainter& p, const QColor& c) { bullet(p, c); }));
    // Account list button (350, 351, 352): 36 x 40, a down chevron.
    for (int i = 0; i < 3; ++i)
        Save(QStringLiteral("skin/%1.png").arg(350 + i),
             IconButton({36, 40}, looks[i], QColor(29, 29, 36), kKeyBlack,
                        [](QPainter& p, const QColor& c) { Chevron(p, c, QPointF(18, 20), 6, 3, 2); }));
    // Saved accounts: remove buttons 356 normal, 355 hover, 353 pressed (36 x 40); rows 357 normal,
    // 360 hover, 358 pressed (264 x 40).
    const int removeIds[3] = {356, 355, 353};
    const int rowIds[3] = {357, 360, 358};
    for (int i = 0; i < 3; ++i) {
        Save(QStringLiteral("skin/%1.png").arg(removeIds[i]),
             Opaque({36, 40}, Shade(QColor(29, 29, 36), looks[i]), [&](QPainter& p) {
                 Cross(p, i == 0 ? kText : QColor(240, 110, 110), QRectF(13, 15, 10, 10), 1.6);
                 p.setPen(kLine);
                 p.drawLine(0, 39, 35, 39);
             }));
        Save(QStringLiteral("skin/%1.png").arg(rowIds[i]),
             Opaque({264, 40}, Shade(QColor(29, 29, 36), looks[i]), [&](QPainter& p) {
                 p.setPen(kLine);
                 p.drawLine(0, 39, 263, 39);
                 if (i != 0)
                     p.fillRect(QRect(0, 0, 3, 40), kAccent);
             }));
    }
}

void MakeGameList()
{
    const Look looks[3] = {kNormal, kHover, kPressed};
    // Name button: 394-396 normal / hover / pressed, 397-399 the same expanded, 455 not installed;
    // 360 x 50. The button paints its name over the left 330 pixels; the right part shows the chevron.
    for (int selected = 0; selected < 2; ++selected) {
        for (int i = 0; i < 3; ++i) {
            const QColor base = selected ? QColor(19, 19, 19) : kTile;
            Save(QStringLiteral("skin/%1.png").arg(394 + selected * 3 + i),
                 Opaque({360, 50}, Shade(base, looks[i]), [&](QPainter& p) {
                     Chevron(p, i == 0 ? kText : Qt::white, QPointF(344, 25), 5, selected ? 2 : 3, 2);
                 }));
        }
    }
    // The button fills its name area black when not installed; the image matches it.
    Save(QStringLiteral("skin/455.png"), Opaque({360, 50}, QColor(0, 0, 0), [](QPainter& p) {
             p.setPen(GlyphPen(kGrey, 2));
             p.drawLine(QPointF(344, 17), QPointF(344, 30));
             Chevron(p, kGrey, QPointF(344, 29), 5, 3, 2);
             p.drawLine(QPointF(337, 35), QPointF(351, 35));
         }));
    // Execute 404 normal, 405 hover and pressed, 454 disabled; Option 403 normal, 400 hover and
    // pressed, 456 disabled: 360 x 42, shown on the expanded tile (the buttons draw their captions).
    struct Wide {
        int normal, hover, disabled;
        QColor base;
        bool play;
    };
    for (const Wide& w : {Wide{404, 405, 454, kAccent, true}, Wide{403, 400, 456, QColor(62, 62, 70), false}}) {
        const int ids[3] = {w.normal, w.hover, w.disabled};
        const Look wideLooks[3] = {kNormal, kHover, kDisabled};
        for (int i = 0; i < 3; ++i) {
            Save(QStringLiteral("skin/%1.png").arg(ids[i]),
                 Keyed({360, 42}, kTileSelected, kKeyBlack, [&](QPainter& p) {
                     const QColor fill = Shade(w.base, wideLooks[i]);
                     RoundedFill(p, QRectF(4, 2, 352, 38), 4, fill, fill.lighter(125));
                     const QColor glyph = wideLooks[i] == kDisabled ? kText.darker(140) : QColor(240, 240, 245);
                     if (w.play) {
                         p.setBrush(glyph);
                         p.setPen(Qt::NoPen);
                         p.drawPolygon(QPolygonF() << QPointF(20, 13) << QPointF(30, 21) << QPointF(20, 29));
                     } else {
                         Gear(p, glyph, QPointF(25, 21), 8);
                     }
                 }));
        }
    }
    // Empty list: picture 445 (185 x 211) and the frame of its text 465 (360 x 42), colour key black.
    Save(QStringLiteral("skin/445.png"), Keyed({185, 211}, kTileSelected, kKeyBlack, [](QPainter& p) {
             const QColor c(112, 94, 108);
             p.setPen(GlyphPen(c, 4));
             p.setBrush(Qt::NoBrush);
             QPainterPath pad;
             pad.addRoundedRect(QRectF(22, 70, 141, 76), 36, 36);
             p.drawPath(pad);
             p.drawLine(QPointF(55, 96), QPointF(55, 120));
             p.drawLine(QPointF(43, 108), QPointF(67, 108));
             p.setBrush(c);
             p.drawEllipse(QPointF(122, 99), 5, 5);
             p.drawEllipse(QPointF(138, 115), 5, 5);
             p.setBrush(Qt::NoBrush);
             p.setPen(GlyphPen(c, 3));
             p.drawLine(QPointF(92, 70), QPointF(92, 52));
             p.drawArc(QRectF(92, 30, 30, 44), 90 * 16, 90 * 16);
         }));
    Save(QStringLiteral("skin/465.png"), Keyed({360, 42}, kTileSelected, kKeyBlack, [](QPainter& p) {
             RoundedFill(p, QRectF(0, 0, 360, 42), 6, QColor(21, 0, 35), QColor(112, 94, 108));  // the text's 0x230015
         }));
    // Paging: Prev 453 normal, 452 hover, 451 pressed; Next 449, 448, 446; 24 x 24.
    const int prev[3] = {453, 452, 451};
    const int next[3] = {449, 448, 446};
    for (int i = 0; i < 3; ++i) {
        for (int dir = 0; dir < 2; ++dir) {
            Save(QStringLiteral("skin/%1.png").arg(dir ? next[i] : prev[i]),
                 Keyed({24, 24}, kTileSelected, kKeyBlack, [&](QPainter& p) {
                     const QColor fill = Shade(QColor(70, 40, 80), looks[i]);
                     p.setBrush(fill);
                     p.setPen(Qt::NoPen);
                     p.drawEllipse(QRectF(1, 1, 22, 22));
                     Chevron(p, i == 0 ? kText : Qt::white, QPointF(12, 12), 4.5, dir, 2);
                 }));
        }
    }
    // Dir... button of the per-game options (462, 463, 464): 32 x 25, a folder.
    for (int i = 0; i < 3; ++i) {
        Save(QStringLiteral("skin/%1.png").arg(462 + i), Keyed({32, 25}, kPanel, kKeyBlack, [&](QPainter& p) {
                 const QColor fill = Shade(QColor(70, 70, 84), looks[i]);
                 RoundedFill(p, QRectF(0, 0, 32, 25), 3, fill, fill.lighter(130));
                 p.setPen(GlyphPen(QColor(240, 220, 150), 1.5));
                 p.setBrush(Qt::NoBrush);
                 p.drawPolyline(QPolygonF() << QPointF(8, 18) << QPointF(8, 7) << QPointF(13, 7) << QPointF(15, 9)
                                            << QPointF(24, 9) << QPointF(24, 18) << QPointF(8, 18));
             }));
    }
    // Tile icon of a game without its own icon: 40 x 40, colour key 0xFF00FF.
    Save(QStringLiteral("Icon/NoImage.png"), Keyed({40, 40}, kTile, kKeyMagenta, [](QPainter& p) {
             RoundedFill(p, QRectF(0, 0, 40, 40), 8, QColor(62, 62, 70), kGrey);
             p.setFont(Font(22, true));
             p.setPen(kText);
             p.drawText(QRectF(0, 0, 40, 40), Qt::AlignCenter, QStringLiteral("?"));
         }));
}

void MakeBootstrapper()
{
    // Window background (150): 510 x 130, drawn at (5, 5) with colour key 0xFF00FF.
    Save(QStringLiteral("skin/150.png"), Keyed({510, 130}, QColor(21, 0, 45), kKeyMagenta, [](QPainter& p) {
             RoundedFill(p, QRectF(0, 0, 510, 130), 6, QColor(28, 6, 52), QColor(70, 40, 80));
             p.setBrush(kAccent);
             p.setPen(Qt::NoPen);
             p.drawRoundedRect(QRectF(10, 10, 34, 34), 8, 8);
             p.setFont(Font(24, true));
             p.setPen(Qt::white);
             p.drawText(QRectF(10, 10, 34, 34), Qt::AlignCenter, QStringLiteral("K"));
             p.setFont(Font(17, true));
             p.setPen(QColor(235, 235, 240));
             p.drawText(QRectF(54, 10, 300, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("KESU Launcher"));
         }));
    // Start: 131 normal, 132 hover, 133 pressed, 130 disabled; 100 x 30.
    const int ids[4] = {131, 132, 133, 130};
    const Look looks[4] = {kNormal, kHover, kPressed, kDisabled};
    for (int i = 0; i < 4; ++i)
        Save(QStringLiteral("skin/%1.png").arg(ids[i]), Face({100, 30}, kAccent, looks[i], QColor(28, 6, 52)));
}

void MakeAppIcon()
{
    Save(QStringLiteral("skin/128.png"), Keyed({64, 64}, kTitle, kKeyMagenta, [](QPainter& p) {
             p.setBrush(kAccent);
             p.setPen(Qt::NoPen);
             p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
             p.setFont(Font(42, true));
             p.setPen(Qt::white);
             p.drawText(QRectF(2, 2, 60, 60), Qt::AlignCenter, QStringLiteral("K"));
         }));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: skinart PROGRAM_FOLDER FONT_FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    g_out = QString::fromLocal8Bit(argv[1]);
    const QString fonts = QString::fromLocal8Bit(argv[2]);
    for (const QString& name : {QStringLiteral("DejaVuSans.ttf"), QStringLiteral("DejaVuSans-Bold.ttf")}) {
        const int id = QFontDatabase::addApplicationFont(fonts + QLatin1Char('/') + name);
        if (id >= 0 && g_family.isEmpty())
            g_family = QFontDatabase::applicationFontFamilies(id).value(0);
    }
    if (g_family.isEmpty()) {
        std::fprintf(stderr, "skinart: no font in %s\n", qPrintable(fonts));
        return 1;
    }

    MakeDialogButtons();
    MakeTitleButtons();
    MakeMenuBar();
    MakeCheckBoxes();
    MakeDialogBackgrounds();
    MakeSignIn();
    MakeGameList();
    MakeBootstrapper();
    MakeAppIcon();
    if (g_failed)
        return 1;
    std::printf("skinart: %d images written to %s\n", g_written, qPrintable(g_out));
    return 0;
}
