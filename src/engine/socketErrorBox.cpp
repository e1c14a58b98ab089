#include "engine/socketErrorBox.h"

#include "platform/messageBox.h"

void ShowSocketErrorBox(const net::SocketFault& fault) {
    const char* text = net::ErrorMessage(fault.code);
    if (text != nullptr)
        platform::ShowMessageBox(nullptr, net::kSocketCaption,
                                 fault.peer.empty() ? std::string(text) : text + ("\n接続先: " + fault.peer),
                                 platform::BoxIcon::Error, platform::BoxButtons::Ok);
}

net::SocketReport SocketErrorBox() {
    return ShowSocketErrorBox;
}
