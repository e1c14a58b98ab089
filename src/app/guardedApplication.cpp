#include "app/guardedApplication.h"

#include "platform/messageBox.h"

#include <QCoreApplication>
#include <string>

namespace {
bool reported = false;
} // namespace

void ReportUnexpectedException(const char* what) {
    const bool first = !reported;
    reported = true;
    if (first) {
        std::string text =
            QCoreApplication::translate("Quarlen", "予期しないエラーが発生したため終了します").toStdString();
        if (what != nullptr && *what != '\0')
            text += std::string("\n") + what;
        platform::ShowMessageBox(nullptr, "Quarlen", text, platform::BoxIcon::Error);
    }
    QCoreApplication::exit(kExitUnexpected);
}

int UnexpectedExitStatus() {
    return reported ? kExitUnexpected : 0;
}
