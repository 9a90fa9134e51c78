/*
 * Breaks text into lines for a box, cuts what does not fit and draws the result. FitText splits at
 * line breaks, wraps each paragraph through QTextLayout, limits the line count by the height and
 * elides lines that are too wide. DrawFittedText relies on those measurements, so the painter has
 * to carry the font that was measured.
 */
#include "ui/TextFit.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>

namespace {

// The lines of one paragraph wrapped within `width`.
QStringList WrapParagraph(const QString& paragraph, const QFont& font, int width)
{
    // An empty paragraph still yields one empty line, so blank lines in the text keep their
    // height.
    if (paragraph.isEmpty())
        return {QString()};
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where the line ends, so it has to be set before the text range is read
        // and the next line is created.
        line.setLineWidth(width);
        // Trimming keeps the space at a break out of the measured width and the alignment.
        lines.push_back(paragraph.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// A paragraph that wraps to two lines, split near its middle instead of leaving one word alone on
// the second line: the narrowest width that still gives two lines, never breaking inside a word
// that a wider line kept whole.
QStringList BalanceTwoLines(const QString& paragraph, const QFont& font, int width, QStringList greedy)
{
    const QFontMetrics metrics(font);
    int widestWord = 0;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
    // Binary search over the width. With width 200 and a widest word of 80, low is 100 and the
    // first mid 150; if that still gives two lines, high becomes 150, else low becomes 151.
    int low = std::min(width, std::max(widestWord, width / 2));
    int high = width;  // gives two lines
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (WrapParagraph(paragraph, font, mid).size() == 2)
            high = mid;
        else
            low = mid + 1;
    }
    QStringList balanced = WrapParagraph(paragraph, font, high);
    return balanced.size() == 2 ? balanced : greedy;
}

}  // namespace

FittedText FitText(const QString& text, const QFont& font, int width, int height, bool wrap)
{
    const QFontMetrics metrics(font);
    FittedText fitted;
    fitted.lineHeight = metrics.height();
    if (text.isEmpty())
        return fitted;
    // Whole lines only, but at least one even in a lower box: height 50 with lines of 16 gives 3.
    const int maxLines = height > 0 ? std::max(1, height / std::max(1, fitted.lineHeight)) : INT_MAX;
    QStringList all;
    if (wrap) {
        QString normal = text;
        // Otherwise the \r would stay at the end of each paragraph and be laid out with it.
        normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const QStringList paragraphs = normal.split(QLatin1Char('\n'));
        for (const QString& paragraph : paragraphs)
            all += WrapParagraph(paragraph, font, std::max(1, width));
        if (paragraphs.size() == 1 && all.size() == 2)
            all = BalanceTwoLines(paragraphs[0], font, std::max(1, width), all);
    } else {
        all.push_back(
            QString(text).replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
    if (all.size() > maxLines) {
        all = all.mid(0, maxLines);
        all.back() += QStringLiteral("\u2026");  // forces the ellipsis below
        fitted.elided = true;
    }
    for (QString& line : all) {
        // Catches one-line text, and a last line that the added ellipsis made too wide.
        if (metrics.horizontalAdvance(line) > width) {
            line = metrics.elidedText(line, Qt::ElideRight, width);
            fitted.elided = true;
        }
        fitted.width = std::max(fitted.width, metrics.horizontalAdvance(line));
    }
    fitted.lines = all;
    return fitted;
}

void DrawFittedText(QPainter& painter, const QRect& box, Qt::Alignment hAlign, const FittedText& fitted)
{
    // A block taller than the box sticks out on both sides: one line of 16 in a height of 10
    // starts 3 pixels above it.
    int y = box.top() + (box.height() - fitted.Height()) / 2;
    for (const QString& line : fitted.lines) {
        painter.drawText(QRect(box.left(), y, box.width(), fitted.lineHeight),
                         static_cast<int>(hAlign | Qt::AlignVCenter | Qt::TextSingleLine), line);
        y += fitted.lineHeight;
    }
}

void SetToolTipWhenCut(QWidget* widget, const FittedText& fitted, const QString& text)
{
    const QString tip = fitted.elided ? text : QString();
    // setToolTip sends the widget a change event even for an equal text, so it is called only on a
    // change.
    if (tip != widget->toolTip())
        widget->setToolTip(tip);
}
