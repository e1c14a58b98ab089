#include "engine/socketErrorBox.h"

#include "platform/messageBox.h"

#include <QCoreApplication>
#include <string_view>

std::string SocketCaption() {
    static_assert(std::string_view(net::kSocketCaption) ==
                  QT_TRANSLATE_NOOP("SocketError", "qrSocketエラー"));
    return QCoreApplication::translate("SocketError", net::kSocketCaption).toStdString();
}

void ShowSocketErrorBox(const net::SocketFault& fault) {
    const char* message = net::ErrorMessage(fault.code);
    if (message == nullptr)
        return;
    std::string text = QCoreApplication::translate("SocketError", message).toStdString();
    if (!fault.peer.empty())
        text += QCoreApplication::translate("SocketError", "\n接続先: ").toStdString() + fault.peer;
    platform::ShowMessageBox(nullptr, SocketCaption(), text, platform::BoxIcon::Error,
                             platform::BoxButtons::Ok);
}

net::SocketReport SocketErrorBox() {
    return ShowSocketErrorBox;
}
