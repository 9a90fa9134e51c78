#pragma once
// Where the menu bar puts its buttons: the navigation buttons at fixed places, the text buttons
// (All Games, the user name, Login / Logout) by the measured size of their captions. The two
// hidden tabs take no place. No widgets: the bar feeds in sizes and places its buttons.
#include <QRect>
#include <QSize>

struct MenuBarGeometry {
    QRect back, next, reload, home;
    QRect allGames, userName, login;
};

// clientWidth: the bar's width; navImage: the Back image (all four share the size); tabImage:
// the text buttons' image; *Text: measured caption sizes, empty when the caption is empty (such a
// button keeps its place from the set-up). The user name never reaches into Login's place.
MenuBarGeometry LayoutMenuBar(int clientWidth, QSize navImage, QSize tabImage, QSize loginText, QSize allGamesText,
                              QSize userNameText);
