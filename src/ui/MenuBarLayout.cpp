/*
 * Computes the menu bar's rectangles from plain sizes. Each text button first gets a place at its
 * image size, which a non-empty caption then replaces; Login is settled before the user name,
 * whose width depends on it.
 */
#include "ui/MenuBarLayout.h"

#include <algorithm>

MenuBarGeometry LayoutMenuBar(int clientWidth, QSize navImage, QSize tabImage, QSize loginText, QSize allGamesText,
                              QSize userNameText)
{
    MenuBarGeometry g;
    const int w = navImage.width();
    const int y = (30 - navImage.height()) / 2;
    g.back = QRect(QPoint(20, y), navImage);
    // Each step is the image width plus 20: with w = 30 the buttons start at 20, 70, 120 and 170.
    g.next = QRect(QPoint(w + 40, y), navImage);
    g.reload = QRect(QPoint(2 * w + 60, y), navImage);
    g.home = QRect(QPoint(3 * w + 80, y), navImage);

    // Set-up places, at the image size.
    const int allGamesX = 4 * w + 100;
    const int userNameX = allGamesX + tabImage.width() + 20;
    g.allGames = QRect(QPoint(allGamesX, -2), tabImage);
    g.userName = QRect(QPoint(userNameX, -2), tabImage);
    g.login = QRect(QPoint(clientWidth - tabImage.width() - 20, -10), tabImage);

    // By the measured captions.
    const auto sized = [](QPoint at, QSize text) { return QRect(at, text + QSize(3, 3)); };
    if (!loginText.isEmpty())
        g.login = sized(QPoint(clientWidth - loginText.width() - 20, 5), loginText);
    if (!allGamesText.isEmpty())
        g.allGames = sized(QPoint(allGamesX, 5), allGamesText);
    const int nextX = allGamesX + 20 + allGamesText.width();
    if (!userNameText.isEmpty()) {
        // A long name stops 20 pixels before Login: its button cuts it and shows it whole as tooltip.
        g.userName = sized(QPoint(nextX, 5), userNameText);
        // With Login's left edge at 530 and nextX 300, a 253 pixel name is cut to 210. When no
        // room is left the width becomes 0, not negative.
        g.userName.setWidth(std::clamp(g.login.left() - 20 - nextX, 0, g.userName.width()));
    }
    return g;
}
