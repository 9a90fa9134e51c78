// KESULauncher starts and exits until the bootstrapper lands.
#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}
