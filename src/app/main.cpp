#include "app/application.h"
#include "app/commandLine.h"
#include "app/extcap.h"
#include "app/guardedApplication.h"
#include "app/headlessRunner.h"
#include "app/mainWindow.h"
#include "engine/connection.h"
#include "engine/scriptAnswers.h"
#include "engine/session.h"
#include "net/hostList.h"
#include "platform/hostDiscovery.h"
#include "platform/language.h"
#include "platform/messageBox.h"
#include "platform/qtPlatform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The 2 is also kExitArguments, so bad arguments end with the same status with and without
// --headless.
int Fail(const QString& message) {
    std::fprintf(stderr, "%s\n%s", message.toUtf8().constData(), CommandLineUsage().toUtf8().constData());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Japanese unless English was chosen (--lang, or the settings), whatever LANG says.
    const platform::UiLanguage language = platform::LanguageOfRun(args);
    if (IsExtcapCall(args)) {
        // Wireshark asks, or captures: no window, as headless.
        Guarded<QCoreApplication> app(argc, argv);
        QCoreApplication::setApplicationName("Quarlen");
        platform::InstallLanguage(language);
        int status = 0;
        try {
            status = RunExtcap(args);
        } catch (const std::exception& e) {
            ReportUnexpectedException(e.what());
        } catch (...) {
            ReportUnexpectedException("");
        }
        return UnexpectedExitStatus() != 0 ? UnexpectedExitStatus() : status;
    }
    const CommandLine cl = ParseCommandLine(args);
    if (!cl.error.isEmpty() || cl.help) {
        // Told in the run's language, which needs an application object: no display for that.
        QCoreApplication app(argc, argv);
        platform::InstallLanguage(language);
        const CommandLine told = ParseCommandLine(args);
        if (!told.error.isEmpty())
            return Fail(told.error);
        std::fputs(CommandLineUsage().toUtf8().constData(), stdout);
        return 0;
    }
    if (cl.headless) {
        // No window, no display: a core application only.
        Guarded<QCoreApplication> app(argc, argv);
        QCoreApplication::setApplicationName("Quarlen");
        platform::InstallLanguage(language);
        int status = 0;
        try {
            status = RunHeadless(cl);
        } catch (const std::exception& e) {
            ReportUnexpectedException(e.what());
        } catch (...) {
            ReportUnexpectedException("");
        }
        return UnexpectedExitStatus() != 0 ? UnexpectedExitStatus() : status;
    }
    if (std::string text, problem; !cl.script.isEmpty() &&
                                   !ReadScriptFile(QFile::encodeName(cl.script).toStdString(), text, &problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
    }
    if (!cl.project.isEmpty() && !ProjectFileProblem(cl.project).isEmpty()) {
        QCoreApplication app(argc, argv);
        platform::InstallLanguage(language);
        std::fprintf(stderr, "%s\n", ProjectFileProblem(cl.project).toUtf8().constData());
        return 2;
    }

    const bool japanese = language == platform::UiLanguage::Japanese;
    if (japanese)
        platform::PrepareJapaneseSystemLocale();
    Guarded<QApplication> app(argc, argv);
    QApplication::setApplicationName("Quarlen");
    if (japanese) {
        platform::RestoreLocaleEnvironment();
        platform::InstallJapaneseLocale();
    } else {
        platform::InstallLanguage(language); // Qt's own dialogs stay in Qt's English too
    }
    platform::InstallQtBoxPresenter();
    net::SetHostSource(platform::DiscoverNetworkHosts); // the network's computers, where Avahi runs
    int status = 0;
    try {
        // The program's one session: it outlives the windows, which show and edit it.
        const auto session = std::make_unique<Session>();
        Application windows(*session);
        windows.mainForm->show();
        QTimer::singleShot(0, windows.mainForm, [&] { windows.mainForm->StartFromCommandLine(cl); });
        status = app.exec();
    } catch (const std::exception& e) {
        ReportUnexpectedException(e.what());
    } catch (...) {
        ReportUnexpectedException("");
    }
    return UnexpectedExitStatus() != 0 ? UnexpectedExitStatus() : status;
}
