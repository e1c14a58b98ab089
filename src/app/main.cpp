#include "platform/qtPlatform.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::InstallQtBoxPresenter();
    QMainWindow w;
    w.setWindowTitle("Quarlen");
    w.resize(882, 591);
    w.show();
    return app.exec();
}
