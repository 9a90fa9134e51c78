// kesuwebfloor URL: the least a Qt WebEngine program does to show a page: one window with a web
// view that loads URL. When the page has loaded it prints the wall-clock time in milliseconds
// since the epoch and exits (the floor of the launcher's start-up benchmark). Exit status 0 when
// the page loaded.
#include <QApplication>
#include <QDateTime>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kesuwebfloor URL\n");
        return 2;
    }
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1134, 627);
    QObject::connect(&view, &QWebEngineView::loadFinished, &app, [&app](bool ok) {
        std::printf("%lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
        app.exit(ok ? 0 : 1);
    });
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}
