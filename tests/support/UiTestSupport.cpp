/*
 * Sets up one offscreen QApplication for the whole test program and checks windows for keyboard
 * order and for text that does not fit. The environment registered here loads skin, fonts and
 * English texts before the first test runs. TabOrderFaults drives FocusByTab and judges the
 * widgets it visited, while CheckTextsFit sends each visible child to the check for its class.
 * Both return their findings as text rather than failing the test themselves. UseLanguage and
 * LoadStagedProgramInfo fill process-wide singletons, so what they load stays in place for later
 * tests.
 */
#include "support/UiTestSupport.h"

#include "core/GameInfoList.h"
#include "core/LauncherContext.h"
#include "core/TextTable.h"
#include "engine/options/GameOptionDefList.h"
#include "support/QtWait.h"
#include "ui/CImageButton.h"
#include "ui/CImageChkButton.h"
#include "ui/CTextProgressCtrl.h"
#include "ui/CXColorStatic.h"
#include "ui/ImageLoader.h"
#include "ui/UiFont.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <memory>

namespace {

// Ties the QApplication's life to the test run: created before the first test and destroyed after
// the last, while main is still running.
class QtEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // Qt reads the platform name when the application is constructed, so this must come first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they must outlive it; static storage
        // ensures that.
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        ImageLoader::SetSkinFolder(QStringLiteral(KE_PROGRAM_DIR "/skin"));
        ASSERT_TRUE(LoadBundledFonts(QStringLiteral(KE_PROGRAM_DIR "/fonts")));
        TextTable::GetInstance().Load("en", KE_PROGRAM_DIR);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

// The initializer registers the environment before main starts; GoogleTest owns the object and
// deletes it.
[[maybe_unused]] const auto* const g_environment = testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

::testing::AssertionResult WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    return WaitUntilQt(done, "the widgets' state", std::chrono::milliseconds(timeoutMs));
}

// Returns presses + 1 entries: the widget focused at the start, then the one focused after each
// Tab. An entry is null when nothing has the focus.
std::vector<QWidget*> FocusByTab(QWidget* window, int presses)
{
    window->show();
    window->activateWindow();
    EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == window; })) << "the window never became active";
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (int i = 0; i < presses; ++i) {
        QWidget* at = QApplication::focusWidget();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // sendEvent delivers synchronously, so the new focus can be read right after; the window
        // gets the key when no widget is focused.
        QApplication::sendEvent(at ? at : window, &tab);
        visited.push_back(QApplication::focusWidget());
    }
    return visited;
}

// Presses Tab once per reachable control and reports controls never visited, a round that does not
// close, and steps that go up or left. An empty result means no fault.
std::vector<std::string> TabOrderFaults(QWidget* window)
{
    window->show();  // what it shows decides which controls Tab must reach
    std::vector<QWidget*> controls;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->isWindow() || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || !w->isEnabled())
            continue;
        bool part = false;  // inside another control that takes the focus (a list's own field)
        // Climbs the parents up to the window, stopping at the first one that itself accepts Tab.
        for (QWidget* p = w->parentWidget(); p && p != window && !part; p = p->parentWidget())
            part = (p->focusPolicy() & Qt::TabFocus) != 0;
        if (!part)
            controls.push_back(w);
    }
    const auto name = [window](QWidget* w) {
        if (!w)
            return std::string("nobody");
        const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        return std::string(w->metaObject()->className()) + " at " + std::to_string(r.x()) + "," +
               std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" + std::to_string(r.height());
    };
    std::vector<std::string> faults;
    // With three controls, three presses give four entries, and a complete round has the first and
    // last equal.
    const std::vector<QWidget*> visited = FocusByTab(window, static_cast<int>(controls.size()));
    for (QWidget* c : controls)
        if (std::find(visited.begin(), visited.end(), c) == visited.end())
            faults.push_back("never reached: " + name(c));
    if (visited.back() != visited.front())
        faults.push_back("the round ends on " + name(visited.back()) + ", not where it began, " +
                         name(visited.front()));
    std::vector<std::string> backwards;
    for (std::size_t i = 1; i < visited.size(); ++i) {
        QWidget* a = visited[i - 1];
        QWidget* b = visited[i];
        if (!a || !b)
            continue;
        const QRect ra(a->mapTo(window, QPoint(0, 0)), a->size());
        const QRect rb(b->mapTo(window, QPoint(0, 0)), b->size());
        // QRect::bottom is the last row inside the rectangle, so this holds only when b lies
        // entirely higher than a.
        const bool above = rb.bottom() < ra.top();
        // The first two tests ask whether the vertical spans overlap, meaning the controls share a
        // row; only then does moving left count as backwards.
        const bool besideLeft = rb.top() <= ra.bottom() && ra.top() <= rb.bottom() && rb.left() < ra.left();
        if (above || besideLeft)
            backwards.push_back(name(a) + " -> " + name(b));
    }
    // A full round has to jump back once, from the last control to the first, so a single backward
    // step is accepted. With two or more, all are listed, the wrap included.
    if (backwards.size() > 1)
        for (const std::string& step : backwards)
            faults.push_back("Tab goes back: " + step);
    return faults;
}

void SaveScreenshot(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(KE_BINARY_DIR "/screenshots");
    // QImage::save does not create missing folders.
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

namespace {

std::string Describe(const QWidget* w, const QString& text)
{
    return std::string(w->metaObject()->className()) + " \"" + text.left(60).toStdString() + "\"";
}

// pixelSize is -1 for a font set in points; QFontInfo then supplies the size actually used.
int PixelsOf(const QFont& font) { return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize(); }

// One control: its whole text, the lines drawn, font and box.
void CheckFitted(const QWidget* w, const QString& text, const FittedText& fitted, const QFont& font, const QRect& box,
                 TextFitReport& report)
{
    if (text.isEmpty())
        return;
    const std::string what = Describe(w, text);
    const int pixels = PixelsOf(font);
    if (pixels < kMinTextPixels)
        report.faults.push_back(what + ": " + std::to_string(pixels) + " px font");
    const QFontMetrics metrics(font);
    for (const QString& line : fitted.lines)
        if (metrics.horizontalAdvance(line) > box.width())
            report.faults.push_back(what + ": line \"" + line.toStdString() + "\" wider than " +
                                    std::to_string(box.width()));
    // Allows the font's leading plus one pixel of overhang: with a box 20 high and leading 2, a
    // height of 23 passes and 24 is a fault.
    if (fitted.Height() > box.height() + metrics.leading() + 1)
        report.faults.push_back(what + ": " + std::to_string(fitted.lines.size()) + " lines taller than " +
                                std::to_string(box.height()));
    // Shortened text is listed in cut and is not a fault by itself; it becomes one when the
    // tooltip differs from the full text.
    if (fitted.elided) {
        report.cut.push_back(what);
        if (w->toolTip() != text)
            report.faults.push_back(what + ": cut without the whole text as tooltip");
    }
}

// A progress bar's texts: each within its rectangle, the left one clear of the right one where
// they share a line, at a readable size; a cut one has both texts as the tooltip.
void CheckProgressTexts(const CTextProgressCtrl* p, TextFitReport& report)
{
    const CTextProgressCtrl::ShownTexts shown = p->Shown();
    if (shown.left.isEmpty() && shown.right.isEmpty())
        return;
    // Two spaces separate the texts, and trimming removes them when one side is empty. The tooltip
    // of a cut bar must equal this string exactly.
    const QString whole = QStringList{p->LeftText(), p->RightText()}.join(QStringLiteral("  ")).trimmed();
    const std::string what = Describe(p, whole);
    const QFont& font = p->TextFont();
    const int pixels = PixelsOf(font);
    if (pixels < kMinTextPixels)
        report.faults.push_back(what + ": " + std::to_string(pixels) + " px font");
    const QFontMetrics metrics(font);
    const int leftWidth = metrics.horizontalAdvance(shown.left);
    const int rightWidth = metrics.horizontalAdvance(shown.right);
    if (leftWidth > p->leftTextRect.width() || rightWidth > p->rightTextRect.width())
        report.faults.push_back(what + ": wider than its rectangle");
    // QRect::right is the last column inside, so + 1 gives the edge the right text ends at. With
    // left text from 0, 60 wide, and right text 40 wide ending at 100, both meet at 60, and
    // touching already counts as a fault.
    if (!shown.left.isEmpty() && !shown.right.isEmpty() && p->leftTextRect.intersects(p->rightTextRect) &&
        p->leftTextRect.left() + leftWidth >= p->rightTextRect.right() + 1 - rightWidth)
        report.faults.push_back(what + ": left text runs into the right one");
    if (metrics.height() > p->leftTextRect.height() && metrics.height() > p->rightTextRect.height())
        report.faults.push_back(what + ": taller than its rectangle");
    if (shown.cut) {
        report.cut.push_back(what);
        if (p->ToolTipText() != whole)
            report.faults.push_back(what + ": cut without the whole text as tooltip");
    }
}

}  // namespace

TextFitReport CheckTextsFit(const QWidget* window)
{
    TextFitReport report;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        // Relative to the window, so children are checked even when the window itself has not been
        // shown.
        if (!w->isVisibleTo(window))
            continue;
        // The first matching cast decides the check, with plain QLabel tried last; widgets of
        // other classes are passed over.
        if (const auto* s = qobject_cast<const CXColorStatic*>(w)) {
            CheckFitted(w, s->WindowText(), s->Fitted(), s->TextFont(), s->TextBox(), report);
        } else if (const auto* b = qobject_cast<const CImageButton*>(w)) {
            CheckFitted(w, b->CaptionText(), b->FittedCaption(), b->CaptionFont(), b->CaptionBox(), report);
        } else if (const auto* c = qobject_cast<const CImageChkButton*>(w)) {
            CheckFitted(w, c->CaptionText(), c->FittedCaption(), c->CaptionFont(), c->CaptionBox(), report);
        } else if (const auto* p = qobject_cast<const CTextProgressCtrl*>(w)) {
            CheckProgressTexts(p, report);
        } else if (const auto* l = qobject_cast<const QLabel*>(w)) {
            const QRect box = l->contentsRect();
            // Alignment and wrapping go into the measurement, so a wrapping label is broken at the
            // box width and judged by height, while other labels must fit their width unbroken.
            const int flags = static_cast<int>(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0);
            const QRect need = QFontMetrics(l->font()).boundingRect(box, flags, l->text());
            if (!l->text().isEmpty() && (need.width() > box.width() || need.height() > box.height()))
                report.faults.push_back(Describe(w, l->text()) + ": needs " + std::to_string(need.width()) + " x " +
                                        std::to_string(need.height()) + " in " + std::to_string(box.width()) + " x " +
                                        std::to_string(box.height()));
        }
    }
    return report;
}

void UseLanguage(const char* code) { TextTable::GetInstance().Load(code, KE_PROGRAM_DIR); }

void LoadStagedProgramInfo()
{
    GameInfoList::GetInstance().Load(KE_PROGRAM_DIR "/Info/gl_gameinfo.inf");
    GameOptionDefList::GetInstance().Load(KE_PROGRAM_DIR "/Info/gl_gameoption.inf");
    LauncherContext::GetInstance().LoadLanguageInfo(KE_PROGRAM_DIR "/Info/Langinfo.inf");
    LauncherContext::GetInstance().BuildServiceCodeTable();
}

// Takes the first definition in record order that offers a language or a server, or 0 when there
// is none.
std::int32_t FirstGameWithOptionRows()
{
    for (const auto& def : GameOptionDefList::GetInstance().GetRecords())
        if (def.languageCount > 0 || def.serverCount > 0)
            return def.gameIndex;
    return 0;
}
