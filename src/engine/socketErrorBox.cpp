#include "engine/socketErrorBox.h"

#include "platform/messageBox.h"

#include <QCoreApplication>

void ShowSocketErrorBox(const net::SocketFault& fault) {
    const char* message = net::ErrorMessage(fault.code);
    if (message == nullptr)
        return;
    std::string text = QCoreApplication::translate("SocketError", message).toStdString();
    if (!fault.peer.empty())
        text += QCoreApplication::translate("SocketError", "\n接続先: ").toStdString() + fault.peer;
    platform::ShowMessageBox(nullptr, net::kSocketCaption, text, platform::BoxIcon::Error,
                             platform::BoxButtons::Ok);
}

net::SocketReport SocketErrorBox() {
    return ShowSocketErrorBox;
}
