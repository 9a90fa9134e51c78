// The skinned controls as widgets (offscreen): clicks, check boxes, captions, images, the
// progress bar's drawing.
#include "support/TempDir.h"
#include "support/UiTestSupport.h"

#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/GameListButton.h"
#include "ui/ImageLoader.h"
#include "ui/TextFit.h"
#include "ui/UiFont.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>

namespace {

// The layout every text control paints: wrapping keeps explicit breaks and breaks a word longer
// than the box; what does not fit ends in an ellipsis, and only then is the text reported cut.
TEST(TextFit, WrapsBreaksAndCutsWithinTheBox)
{
    const QFont font = MakePointFont(11, false);
    const int line = QFontMetrics(font).height();
    struct Case {
        const char* name;
        QString text;
        int width, lines;  // box width, box height in lines (0: unbounded)
        bool wrap;
        qsizetype shownLines;  // exactly; at least with an unbounded height
        bool cut;
    } const cases[] = {
        {"fits on one line", QStringLiteral("OK"), 100, 1, false, 1, false},
        {"one line cut", QStringLiteral("A rather long sentence for a small box"), 80, 1, false, 1, true},
        {"explicit breaks kept", QStringLiteral("one\ntwo\nthree"), 200, 3, true, 3, false},
        {"one line joins breaks", QStringLiteral("one\ntwo"), 200, 1, false, 1, false},
        {"a long word breaks anywhere", QString(60, QLatin1Char('w')), 100, 0, true, 3, false},
        {"too many lines: the last cut", QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z"), 30, 2,
         true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FittedText fitted = FitText(c.text, font, c.width, c.lines * line, c.wrap);
        EXPECT_EQ(fitted.elided, c.cut);
        if (c.lines > 0) {
            EXPECT_EQ(fitted.lines.size(), c.shownLines);
        } else {
            EXPECT_GE(fitted.lines.size(), c.shownLines);
        }
        for (const QString& shown : fitted.lines)
            EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), c.width) << shown.toStdString();
        if (c.cut) {
            EXPECT_TRUE(fitted.lines.back().endsWith(QChar(0x2026)));
        }
        if (c.lines > 0) {
            EXPECT_LE(fitted.Height(), c.lines * line);
        }
    }
}

// A label that needs two lines is split near its middle: no word left alone on the second line,
// no word broken, still two lines inside the box.
TEST(TextFit, TwoLinesAreBalanced)
{
    const QFont font = MakePointFont(11, false);
    const QFontMetrics metrics(font);
    for (const QString& text :
         {QStringLiteral("Start KESU when I log in"), QStringLiteral("KESU bei der Anmeldung starten")}) {
        SCOPED_TRACE(text.toStdString());
        const QString allButLast = text.left(text.lastIndexOf(QLatin1Char(' ')));
        // The box is 2 pixels wider than the text without its last word. A greedy wrap would put
        // all but "in" on the first line and leave "in" alone on the second, so only a balanced
        // split passes the check for a space in the second line.
        const int width = metrics.horizontalAdvance(allButLast) + 2;  // greedy: the last word alone
        const FittedText fitted = FitText(text, font, width, 0, true);
        ASSERT_EQ(fitted.lines.size(), 2);
        EXPECT_FALSE(fitted.elided);
        EXPECT_EQ(fitted.lines.join(QLatin1Char(' ')), text);
        EXPECT_TRUE(fitted.lines[1].contains(QLatin1Char(' '))) << fitted.lines[1].toStdString();
        for (const QString& shown : fitted.lines)
            EXPECT_LE(metrics.horizontalAdvance(shown), width);
    }
}

TEST(ImageLoader, LoadsSkinsByIdAndOnlyPng)
{
    const SkinBitmap ok = LoadSkinImage(423);
    EXPECT_EQ(ok.width, 100);
    EXPECT_EQ(ok.height, 30);

    // The first two rows use the id that just loaded, so the type alone makes LoadResource refuse;
    // the last has the right type but no such skin. After a refusal the loader hands out a null
    // bitmap of size 0 x 0.
    struct Case {
        const char* name;
        int id, type;
    } const cases[] = {{"type 5", 423, 5}, {"bitmap type", 423, kImageBitmap}, {"missing id", 99999, kImagePng}};
    for (const Case& c : cases) {
        ImageLoader loader;
        EXPECT_FALSE(loader.LoadResource(c.id, c.type)) << c.name;
        const SkinBitmap bitmap = loader.GetBitmap();
        EXPECT_TRUE(bitmap.IsNull()) << c.name;
        EXPECT_EQ(bitmap.width, 0) << c.name;
        EXPECT_EQ(bitmap.height, 0) << c.name;
    }
}

// The start-up's prefetch hands out what a decode of the file gives, leaves files it does not
// decode to the loader, and after its end every load reads the file again.
TEST(ImageLoader, PrefetchedSkinsAreTheFilesDecodedAndEndWithThePrefetch)
{
    TempDir skins;
    auto writePng = [&](int id, QColor colour, QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(QString::fromStdString((skins / (std::to_string(id) + ".png")).string()), "PNG"));
    };
    writePng(1, Qt::red, {3, 2});
    // Alpha 128 in a format that is not premultiplied: the loads below must give back 128, so the
    // prefetch may not flatten or drop the transparency.
    writePng(2, QColor(10, 20, 30, 128), {5, 4});
    // Two ways to have no skin: 3.png exists but does not decode, and 4.png is never written. Both
    // must load as null during the prefetch too.
    skins.Write("3.png", "not a png");
    // The skin folder is a static setting that other tests load from, so the old one is kept here
    // and put back in the last line. The new one is set before PrefetchSkins, which is to read the
    // files of this folder.
    const QString oldFolder = ImageLoader::SkinFolder();
    ImageLoader::SetSkinFolder(QString::fromStdString(skins.path().string()));

    ImageLoader::PrefetchSkins();
    for (int pass = 0; pass < 2; ++pass) {  // whether the thread has reached a file or not
        SCOPED_TRACE(pass);
        const SkinBitmap red = LoadSkinImage(1);
        ASSERT_EQ(red.image.size(), QSize(3, 2));
        EXPECT_EQ(red.image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(red.image.pixel(2, 1), qRgb(255, 0, 0));
        const SkinBitmap half = LoadSkinImage(2);
        ASSERT_EQ(half.image.size(), QSize(5, 4));
        EXPECT_EQ(qAlpha(half.image.pixel(0, 0)), 128);
        EXPECT_TRUE(LoadSkinImage(3).IsNull());
        EXPECT_TRUE(LoadSkinImage(4).IsNull());
    }

    // After the end a changed file is read anew.
    ImageLoader::EndPrefetch();
    // Written only after the prefetch has ended. Colour and size both change, so a leftover red 3
    // x 2 image would already fail on its size.
    writePng(1, Qt::blue, {7, 1});
    const SkinBitmap blue = LoadSkinImage(1);
    ASSERT_EQ(blue.image.size(), QSize(7, 1));
    EXPECT_EQ(blue.image.pixel(0, 0), qRgb(0, 0, 255));
    ImageLoader::SetSkinFolder(oldFolder);
}

TEST(ImageLoader, ColourKeyPixelsAreSkipped)
{
    // RGB32 carries no transparency, so the alpha 0 found below can come only from KeyedImage. The
    // key must match exactly: blue 254 instead of 255 keeps the second pixel opaque. 0xFF00FF
    // reads the same in red-first and blue-first order, so this test does not tell the two apart.
    QImage source(2, 1, QImage::Format_RGB32);
    source.setPixel(0, 0, qRgb(255, 0, 255));
    source.setPixel(1, 0, qRgb(255, 0, 254));
    const QImage keyed = KeyedImage(source, 0xFF00FF);
    EXPECT_EQ(qAlpha(keyed.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(keyed.pixel(1, 0)), 255) << "a colour next to the key stays";
}

struct ClickCase {
    const char* name;
    QPoint press;
    QPoint release;
    bool clicked;
};

TEST(CImageButton, ClickOnlyWhenPressAndReleaseInside)
{
    // The press lands inside in each row; only the release point varies. (100, 30) lies one past
    // the last pixel (99, 29) of the 100 x 30 skin and still counts as inside, the same inclusive
    // edge as in ImageButtonState.
    const ClickCase cases[] = {
        {"inside", {50, 15}, {50, 15}, true},
        {"release on the bottom-right edge", {50, 15}, {100, 30}, true},
        {"release outside", {50, 15}, {140, 15}, false},
        {"release above", {50, 15}, {50, -2}, false},
    };
    for (const ClickCase& c : cases) {
        CImageButton button(423, 425, 426);
        button.show();
        QSignalSpy spy(&button, &CImageButton::clicked);
        QTest::mousePress(&button, Qt::LeftButton, {}, c.press);
        EXPECT_EQ(button.State(), 2) << c.name;
        QTest::mouseRelease(&button, Qt::LeftButton, {}, c.release);
        EXPECT_EQ(spy.count(), c.clicked ? 1 : 0) << c.name;
        EXPECT_EQ(button.State(), 0) << c.name;
    }
}

TEST(CImageButton, StateImagesAndFourthImage)
{
    CImageButton button(423, 425, 426, -1);
    button.SetText("TXT_Ok", 15);
    EXPECT_EQ(button.size(), QSize(100, 30));
    EXPECT_EQ(button.CaptionText(), QStringLiteral("OK"));

    const QImage normal = button.grab().toImage();
    QTest::mousePress(&button, Qt::LeftButton, {}, {50, 15});
    const QImage pressed = button.grab().toImage();
    EXPECT_NE(normal, pressed) << "the pressed image shows while pressed";
    // The mouse button is still down, so the fourth image takes precedence over the pressed one.
    // Its id was given as -1, and the normal image stands in for it.
    button.useFourthImage = true;
    EXPECT_EQ(button.grab().toImage(), normal) << "without a disabled image the fourth image is the normal one";
    QTest::mouseRelease(&button, Qt::LeftButton, {}, {50, 15});
}

TEST(CImageButton, AutoSizeFollowsTheCaption)
{
    CImageButton tab(435, 435, 435);
    tab.transparentColor = 0xFF00FF;
    tab.autoSize = true;
    tab.SetText("TXT_AllGameList", 18);
    tab.show();
    // The wait lets the event loop run, as the caption may be measured only after show(). From
    // then on the tab is the measured caption plus 3 pixels each way.
    ASSERT_TRUE(WaitFor([&] { return tab.textWidth > 0; }));
    const QSize caption = tab.MeasureCaption();
    EXPECT_EQ(tab.size(), caption + QSize(3, 3));

    tab.ReplaceSecondText(QStringLiteral("A much longer caption than before"));
    // textWidth is already above 0 from the first caption, so the wait compares it with the new
    // measure; waiting for more than 0 would pass at once with the old size.
    ASSERT_TRUE(WaitFor([&] { return tab.textWidth == tab.MeasureCaption().width(); }));
    EXPECT_EQ(tab.width(), tab.MeasureCaption().width() + 3);
    EXPECT_GT(tab.width(), caption.width() + 3);
}

TEST(CImageChkButton, ClickLeavesTheStateToTheOwner)
{
    CImageChkButton box(345, 346);
    box.SetText("TXT_TrayMin", 11);
    box.resize(box.ImageWidth() + 200, box.ImageHeight() + 3);
    box.show();
    QSignalSpy spy(&box, &CImageChkButton::clicked);
    const QImage before = box.grab().toImage();
    // The click is only reported: the check state and the picture stay as they were until the
    // owner calls SetCheck, so an owner can decline the change.
    QTest::mouseClick(&box, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(box.GetCheck(), 0);
    EXPECT_EQ(box.grab().toImage(), before);

    // The old state is 0, so the 1 returned is not the previous value, unlike SetBarColor, which
    // returns the colour it replaces.
    EXPECT_EQ(box.SetCheck(1), 1);
    EXPECT_NE(box.grab().toImage(), before) << "the checked image shows after SetCheck";
    // Outside as long as the check image is under 300 pixels wide, since the box was made 200
    // wider than the image.
    QTest::mouseClick(&box, Qt::LeftButton, {}, {500, 5});
    EXPECT_EQ(spy.count(), 1) << "a release outside is no click";
}

// Renders the whole widget for each pixel asked. The mask drops the alpha byte and leaves
// 0xRRGGBB, red first, the reverse of a ColorRef.
QRgb PixelAt(QWidget& widget, int x, int y) { return widget.grab().toImage().pixel(x, y) & 0xFFFFFF; }

TEST(CTextProgressCtrl, DrawsBarBackgroundAndTexts)
{
    CTextProgressCtrl bar;
    bar.resize(200, 20);
    bar.SetBkColor(0x424242);
    bar.SetBarColor(0x1F98F1);
    // 50 of 0..100 fills the left 100 of the 200 pixels, so x = 10 shows the bar and x = 190 the
    // background. The bar's 0x1F98F1 has its red, 0xF1, in the low byte; the grey 0x424242 is the
    // same in either order.
    bar.SetPos(50);
    EXPECT_EQ(PixelAt(bar, 10, 10), qRgb(0xF1, 0x98, 0x1F) & 0xFFFFFF);
    EXPECT_EQ(PixelAt(bar, 190, 10), 0x424242u);

    // A text is drawn only with its show flag.
    bar.SetRange32(0, 100);
    // At 0 the bar covers nothing, so the two grabs can differ only by the text. grab() paints
    // anew, which is why setting the plain field showLeftText needs no update() here.
    bar.SetPos(0);
    bar.SetLeftText(QStringLiteral("Downloading"));
    bar.leftTextRect = bar.rect().adjusted(4, 0, -4, 0);
    const QImage hidden = bar.grab().toImage();
    bar.showLeftText = true;
    EXPECT_NE(bar.grab().toImage(), hidden);

    // The system colour comes back through the getter.
    EXPECT_EQ(bar.SetBarColor(kSystemColor), 0x1F98F1u);
    EXPECT_EQ(bar.GetBarColor(), QColorToColorRef(bar.palette().color(QPalette::Highlight)));
}

TEST(CTextProgressCtrl, BarShapes)
{
    constexpr ColorRef kBar = 0x1F98F1;
    constexpr ColorRef kBack = 0x424242;
    // A QRgb, while the two above are ColorRef; hence those are converted before the comparison
    // and this one is not. It differs from both, so a pixel the control leaves undrawn can be
    // told.
    constexpr QRgb kParent = 0x102030;
    struct Probe {
        int x, y;
        char expect;  // 'b' bar, 'k' background, 'p' the parent shows (nothing drawn)
    };
    // The widget is 200 x 200, so on 0..100 one unit is 2 pixels and the halves meet at 100; the
    // probes stand 5 pixels to either side. A marquee block ends at the position and reaches
    // marqueeSize back: position 50 with size 20 covers 30..50, pixels 60 to 100. At position 10
    // it would start at -10, so only pixels 0 to 20 are left.
    struct Case {
        const char* name;
        bool vertical, marquee;
        int marqueeSize, lower, upper, position;
        std::vector<Probe> probes;
        // clang-format off
    } const cases[] = {
        {"horizontal half", false, false, 1, 0, 100, 50, {{10, 50, 'b'}, {95, 50, 'b'}, {105, 50, 'k'}, {190, 50, 'k'}}},
        {"vertical half grows from the bottom", true, false, 1, 0, 100, 50, {{50, 190, 'b'}, {50, 105, 'b'}, {50, 95, 'k'}}},
        {"marquee block behind its leading edge", false, true, 20, 0, 100, 50,
         {{50, 50, 'k'}, {70, 50, 'b'}, {95, 50, 'b'}, {110, 50, 'k'}}},
        {"marquee block cut at the left end", false, true, 20, 0, 100, 10, {{2, 50, 'b'}, {30, 50, 'k'}}},
        {"empty range draws nothing", false, false, 1, 5, 5, 5, {{10, 50, 'p'}, {190, 50, 'p'}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        QWidget parent;
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, QColor::fromRgb(kParent));
        parent.setPalette(pal);
        parent.resize(200, 200);
        auto* bar = new CTextProgressCtrl(&parent);
        bar->setGeometry(0, 0, 200, 200);
        bar->SetVertical(c.vertical);
        bar->SetBkColor(kBack);
        bar->SetBarColor(kBar);
        bar->SetMarqueeSize(c.marqueeSize);
        // So long an interval that no tick moves the block before the grab.
        if (c.marquee)
            bar->SetMarquee(true, 1000000);
        bar->SetRange32(c.lower, c.upper);
        bar->SetPos(c.position);
        // Grabs the parent, not the bar, so that the parent's colour shows where the bar draws
        // nothing.
        const QImage shot = parent.grab().toImage();
        for (const Probe& p : c.probes) {
            const QRgb expect = p.expect == 'b'   ? ColorRefToQColor(kBar).rgb()
                                : p.expect == 'k' ? ColorRefToQColor(kBack).rgb()
                                                  : kParent;
            EXPECT_EQ(shot.pixel(p.x, p.y) & 0xFFFFFF, expect & 0xFFFFFF) << c.name << " at " << p.x << "," << p.y;
        }
    }
}

// The texts over the bar: each stays inside its rectangle, and where both share the line the
// left one ends before the right one starts; whatever is cut shows whole as the tooltip.
TEST(CTextProgressCtrl, TextsStayInTheirRectanglesAndClearOfEachOther)
{
    const QString longLeft = QStringLiteral("Spieldateien werden heruntergeladen und vorbereitet");
    struct Case {
        const char* name;
        QString left, right;
        QRect leftRect, rightRect;
        bool leftWhole, rightWhole;
    } const cases[] = {
        {"both fit one line",
         QStringLiteral("Installing"),
         QStringLiteral("1.0 MB / 4.0 MB"),
         {4, 0, 292, 20},
         {4, 0, 292, 20},
         true,
         true},
        {"a long left text stops before the right one",
         longLeft,
         QStringLiteral("123.4 MB / 4.5 GB"),
         {4, 0, 292, 20},
         {4, 0, 292, 20},
         false,
         true},
        {"apart, each cut to its own rectangle",
         longLeft,
         QStringLiteral("99%"),
         {4, 0, 120, 20},
         {200, 0, 96, 20},
         false,
         true},
        {"a right text wider than its rectangle",
         QString(),
         QStringLiteral("123.4 MB / 4.5 GB"),
         {4, 0, 292, 20},
         {4, 0, 40, 20},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTextProgressCtrl bar;
        bar.resize(300, 20);
        bar.SetLeftText(c.left);
        bar.SetRightText(c.right);
        bar.leftTextRect = c.leftRect;
        bar.rightTextRect = c.rightRect;
        bar.showLeftText = bar.showRightText = true;
        const CTextProgressCtrl::ShownTexts shown = bar.Shown();
        const QFontMetrics metrics(bar.TextFont());
        EXPECT_EQ(shown.left == c.left, c.leftWhole) << shown.left.toStdString();
        EXPECT_EQ(shown.right == c.right, c.rightWhole) << shown.right.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown.left), c.leftRect.width());
        EXPECT_LE(metrics.horizontalAdvance(shown.right), c.rightRect.width());
        // Texts with the same rectangle share the line, so besides fitting one by one, as checked
        // above, their widths together must stay below that of the rectangle.
        if (c.leftRect == c.rightRect && !shown.left.isEmpty() && !shown.right.isEmpty()) {
            EXPECT_LT(metrics.horizontalAdvance(shown.left) + metrics.horizontalAdvance(shown.right),
                      c.leftRect.width());
        }
        const bool cut = !c.leftWhole || !c.rightWhole;
        EXPECT_EQ(shown.cut, cut);
        EXPECT_EQ(bar.ToolTipText().isEmpty(), !cut);
        if (cut) {
            // The tooltip holds the right text even in the rows where only the left one was cut,
            // so it carries more than the cut text.
            EXPECT_TRUE(bar.ToolTipText().contains(c.right)) << bar.ToolTipText().toStdString();
        }
    }

    // Hidden texts are not drawn, so nothing is cut.
    CTextProgressCtrl bar;
    bar.SetLeftText(longLeft);
    // 10 pixels would cut the long text if its show flag were set; with the flag left off it is
    // neither shown nor cut, and there is no tooltip.
    bar.leftTextRect = QRect(0, 0, 10, 20);
    EXPECT_TRUE(bar.Shown().left.isEmpty());
    EXPECT_TRUE(bar.ToolTipText().isEmpty());
}

TEST(CTextProgressCtrl, MarqueeMovesOnItsTimer)
{
    CTextProgressCtrl bar;
    bar.SetPos(30);
    bar.SetMarquee(true, 1);
    // WaitFor runs the event loop, without which the timer could not fire. The bar is never shown,
    // so the marquee moves while hidden as well.
    EXPECT_TRUE(WaitFor([&] { return bar.GetPos() != 30; }));
    EXPECT_FALSE(bar.SetMarquee(false, 0));
    EXPECT_FALSE(bar.IsMarquee());
}

TEST(CXColorStatic, FillsItsBackgroundAndKeepsColours)
{
    QWidget parent;
    parent.resize(100, 40);
    // On the stack after its parent, so it is destroyed first and takes itself out of the parent's
    // children; in the other order the parent would delete a stack object.
    CXColorStatic text(&parent, CXColorStatic::kCenter);
    text.setGeometry(0, 0, 100, 40);
    text.SetBackgroundColor(0x262524);
    text.SetTextColor(0x0000FF);
    text.SetWindowText(QStringLiteral("x"));
    EXPECT_EQ(PixelAt(text, 1, 1), qRgb(36, 37, 38) & 0xFFFFFFu);
    EXPECT_EQ(text.TextColor(), 0x0000FFu);
}

TEST(GameListButton, ClickAndScreenshotOfATile)
{
    const int ids[7] = {394, 395, 396, 397, 398, 399, 455};
    QWidget sheet;
    // Four tiles 50 high at a pitch of 51, then the bar from 4 * 51 + 7 = 211 to 247, in a sheet 4
    // * 51 + 44 = 248 high.
    sheet.resize(360, 4 * 51 + 44);
    struct Look {
        bool selected, notInstalled;
        const char* detail;
    } const looks[] = {{false, false, "42%"}, {true, false, ""}, {false, true, ""}, {false, false, ""}};
    std::vector<GameListButton*> buttons;
    for (int i = 0; i < 4; ++i) {
        auto* button = new GameListButton(ids, &sheet);
        button->move(0, i * 51);
        button->SetIcon(QStringLiteral(KE_PROGRAM_DIR "/Icon/NoImage.png"), QStringLiteral("Starfall Tactics"));
        button->SetTextFont(17);
        button->SetDetailFont(14);
        button->SetDetailText(QString::fromLatin1(looks[i].detail));
        button->textColor = 0xBCBCC2;
        button->detailColor = 0x1DC5FF;
        button->detailBackColor = 0x2D2927;
        button->selected = looks[i].selected;
        button->notInstalled = looks[i].notInstalled;
        buttons.push_back(button);
    }
    auto* bar = new CTextProgressCtrl(&sheet);
    bar->setGeometry(0, 4 * 51 + 7, 360, 36);
    bar->SetBkColor(0x2D0015);
    bar->SetBarColor(0x80FF29);
    bar->SetPos(42);
    bar->SetLeftText(QStringLiteral("Installing"));
    bar->SetRightText(QStringLiteral("42%"));
    bar->leftTextRect = bar->rightTextRect = bar->rect().adjusted(4, 5, -4, 0);
    bar->showLeftText = bar->showRightText = true;
    sheet.show();
    EXPECT_TRUE(buttons[0]->IconLoaded());
    EXPECT_EQ(buttons[0]->size(), QSize(360, 50));

    QSignalSpy spy(buttons[0], &GameListButton::clicked);
    // (360, 50) is one past the last pixel (359, 49) and still clicks: the tile has the same
    // inclusive edge as the image button.
    QTest::mouseClick(buttons[0], Qt::LeftButton, {}, {360, 50});
    EXPECT_EQ(spy.count(), 1);
    SaveScreenshot(sheet.grab().toImage(), QStringLiteral("game_list_controls"));
}

// The percentage keeps clear of the expand arrow, and a long name ends before the percentage.
// The name is drawn pure red and the percentage pure green, so each can be told from the skin.
TEST(GameListButton, PercentStaysClearOfTheArrowAndTheName)
{
    const int ids[7] = {394, 395, 396, 397, 398, 399, 455};
    GameListButton button(ids);
    button.SetIcon(QStringLiteral(KE_PROGRAM_DIR "/Icon/NoImage.png"),
                   QStringLiteral("Harbor Lights: The Long Voyage Home, Collector's Edition"));
    button.SetTextFont(17);
    button.SetDetailFont(14);
    button.textColor = 0x0000FF;
    button.detailColor = 0x00FF00;
    button.detailBackColor = 0x2D2927;
    for (const char* percent : {"0 %", "36 %", "100 %"}) {
        SCOPED_TRACE(percent);
        button.SetDetailText(QString::fromLatin1(percent));
        const QImage image = button.grab().toImage();
        int lastRed = -1, firstGreen = image.width(), lastGreen = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Loose limits, since smoothed glyph edges blend with what lies under them: a
                // pixel counts only when its own channel is clearly the strongest.
                if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                    lastRed = std::max(lastRed, x);
                if (c.green() > 150 && c.red() < 90 && c.blue() < 90) {
                    firstGreen = std::min(firstGreen, x);
                    lastGreen = std::max(lastGreen, x);
                }
            }
        // Without these two checks a text that was not drawn at all would pass, as its start value
        // of -1 satisfies the limits below.
        ASSERT_GE(lastGreen, 0);
        ASSERT_GE(lastRed, 0);
        const int arrowLeft = button.ImageWidth() - GameListButton::kArrowWidth;
        // At most arrowLeft - 4 means at least 3 free columns before the arrow; the next check
        // asks the same between the name and the percentage.
        EXPECT_LE(lastGreen, arrowLeft - 4) << "arrow at " << arrowLeft;
        EXPECT_LE(lastRed, firstGreen - 4);
    }
}

}  // namespace
