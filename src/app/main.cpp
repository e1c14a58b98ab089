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

int Fail(const QString& message) {
    std::fprintf(stderr, "%s\n%s", message.toUtf8().constData(), CommandLineUsage().toUtf8().constData());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (IsExtcapCall(args)) {
        // Wireshark asks, or captures: no window, as headless.
        Guarded<QCoreApplication> app(argc, argv);
        QCoreApplication::setApplicationName("Quarlen");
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
    if (!cl.error.isEmpty())
        return Fail(cl.error);
    if (cl.help) {
        std::fputs(CommandLineUsage().toUtf8().constData(), stdout);
        return 0;
    }
    if (cl.headless) {
        // No window, no display: a core application only.
        Guarded<QCoreApplication> app(argc, argv);
        QCoreApplication::setApplicationName("Quarlen");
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
    if (!cl.project.isEmpty()) {
        const QString problem = ProjectFileProblem(cl.project);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
            return 2;
        }
    }

    platform::PrepareJapaneseSystemLocale();
    Guarded<QApplication> app(argc, argv);
    platform::RestoreLocaleEnvironment();
    QApplication::setApplicationName("Quarlen");
    platform::InstallJapaneseLocale();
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
