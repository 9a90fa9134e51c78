// kesushot FILE.png [--painted SECONDS]: saves the whole X screen ($DISPLAY) as a PNG (the demo
// tour's screenshots). --painted: grabs again (every 50 ms, at most SECONDS) while the screen is
// one colour, as it is between a window's mapping and its first paint.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool OneColour(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb first = rgb.isNull() ? 0 : rgb.pixel(0, 0);
    for (int y = 0; y < rgb.height(); y += 4) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 4)
            if (line[x] != first)
                return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool painted = argc == 4 && std::strcmp(argv[2], "--painted") == 0;
    if (argc != 2 && !painted) {
        std::fprintf(stderr, "usage: kesushot FILE.png [--painted SECONDS]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "kesushot: no screen\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(painted ? static_cast<long>(std::atof(argv[3]) * 1000) : 0);
    QPixmap shot = screen->grabWindow(0);
    while (painted && OneColour(shot.toImage()) && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(50);
        shot = screen->grabWindow(0);
    }
    if (!shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kesushot: cannot grab the screen into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
