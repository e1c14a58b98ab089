// A program that throws from an event handler, as the application objects of main do not
// expect: the guard test runs it and reads its exit status and its box.
#include "app/guardedApplication.h"
#include "platform/messageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

void Throw(const char* how) {
    if (std::strcmp(how, "bad_alloc") == 0)
        throw std::bad_alloc();
    if (std::strcmp(how, "int") == 0)
        throw 42;
    if (std::strcmp(how, "nested") == 0) {
        QEventLoop inner; // a modal box or dialog runs one of these
        QTimer::singleShot(0, &inner, [] { throw std::runtime_error("inside a nested loop"); });
        inner.exec();
        std::puts("after the nested loop");
        return;
    }
    QCoreApplication::quit(); // "none": an ordinary end
}

} // namespace

// guard_child widgets|core bad_alloc|int|nested|none
int main(int argc, char** argv) {
    if (argc != 3)
        return 100;
    platform::SetBoxPresenter([](const platform::BoxRequest& r) {
        std::printf("[%s] %s\n", r.caption.c_str(), r.text.c_str());
        std::fflush(stdout);
        return r.defaultAnswer;
    });
    const char* how = argv[2];
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QWidget> window;
    if (std::strcmp(argv[1], "widgets") == 0) {
        app = std::make_unique<Guarded<QApplication>>(argc, argv);
        window = std::make_unique<QWidget>();
        window->show();
    } else {
        app = std::make_unique<Guarded<QCoreApplication>>(argc, argv);
    }
    QTimer::singleShot(0, app.get(), [how] { Throw(how); });
    const int status = app->exec();
    std::printf("exec answered %d\n", status);
    return UnexpectedExitStatus() != 0 ? UnexpectedExitStatus() : status;
}
