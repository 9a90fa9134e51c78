#pragma once
// Lays a control's text out inside its box: wrapped at word boundaries (and inside a word longer
// than a line) or kept on one line; what does not fit the box's height or width is cut with an
// ellipsis, and the owner shows the whole text as its tooltip. The controls paint exactly these
// lines, so what a test measures is what the user sees.
#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

class QPainter;
class QWidget;

// The smallest character height (pixels) any text of the skinned windows is drawn in: 9 points.
inline constexpr int kMinTextPixels = 12;

struct FittedText {
    QStringList lines;    // the lines drawn, top to bottom
    bool elided = false;  // the text did not fit: lines end in an ellipsis; tooltip the whole text
    int lineHeight = 0;   // pixels between two lines' tops
    int width = 0;        // widest line in pixels
    int Height() const { return static_cast<int>(lines.size()) * lineHeight; }
};

// `text` in `font` within `width` x `height` pixels (height <= 0: as many lines as the text
// needs). Explicit line breaks are kept when wrapping; one-line text turns them into spaces. A
// text of one paragraph that wraps to two lines is split near its middle.
FittedText FitText(const QString& text, const QFont& font, int width, int height, bool wrap);

// Draws `fitted` in `box`: the block centred vertically, each line aligned by `hAlign`
// (Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight). Font and pen are the painter's.
void DrawFittedText(QPainter& painter, const QRect& box, Qt::Alignment hAlign, const FittedText& fitted);

// The tooltip of a control that draws `fitted`: its whole `text` when the layout cut it, else none.
void SetToolTipWhenCut(QWidget* widget, const FittedText& fitted, const QString& text);
