#include "app/application.h"
#include "app/commandLine.h"
#include "app/mainWindow.h"
#include "engine/connection.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"

#include <QApplication>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <exception>

namespace {

int Fail(const QString& message) {
    std::fprintf(stderr, "%s\n%s", message.toUtf8().constData(), CommandLineUsage().toUtf8().constData());
    return 2;
}

// Starts the connection the command line asked for, as if the user had pressed "接続".
void StartFromCommandLine(TMainForm& form, const CommandLine& cl) {
    if (cl.start == CommandLine::Start::None)
        return;
    const bool server = cl.start == CommandLine::Start::Server;
    (server ? form.RadioButton1 : form.RadioButton2)->setChecked(true);
    form.RadioButtonClick();
    form.ComboBox2->setEditText(QString::number(cl.port));
    form.ComboBoxExit(form.ComboBox2);
    if (!server) {
        form.ComboBox1->setEditText(cl.host);
        form.ComboBoxExit(form.ComboBox1);
    }
    form.ToolButton1Click();
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(args);
    if (!cl.error.isEmpty())
        return Fail(cl.error);
    if (cl.help) {
        std::fputs(CommandLineUsage().toUtf8().constData(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("Quarlen");
    platform::InstallQtBoxPresenter();
    try {
        Application windows;
        windows.mainForm->show();
        QTimer::singleShot(0, windows.mainForm, [&] { StartFromCommandLine(*windows.mainForm, cl); });
        app.exec();
    } catch (const std::exception& e) {
        platform::ShowMessageBox(nullptr, "Quarlen", e.what(), platform::BoxIcon::Error);
    } catch (...) {
        platform::ShowMessageBox(nullptr, "Quarlen", "", platform::BoxIcon::Error);
    }
    return 0;
}
