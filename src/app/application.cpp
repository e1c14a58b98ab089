#include "app/application.h"

#include "about/versionWindow.h"
#include "app/mainWindow.h"
#include "data/windows/receiveWindow.h"
#include "data/windows/sendWindow.h"
#include "engine/moduleObjects.h"
#include "log/logWindow.h"

Application::Application() : owner(std::make_unique<TMainForm>()) {
    mainForm = owner.get();
    receiveForm = new TReceiveForm(mainForm);
    sendForm = new TSendForm(mainForm);
    versionForm = new TVersionForm(exePath, mainForm);
    logForm = new TLogForm(mainForm);
    logForm->setWindowFlag(Qt::Window, true);
    logForm->hide();
    mainForm->AttachWindows(receiveForm, sendForm, versionForm, logForm);
}

Application::~Application() = default;
