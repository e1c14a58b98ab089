/*
 * Shows a socket fault as a message box, and stays silent when the fault's code has no text.
 */
#include "engine/socketErrorBox.h"

#include "platform/messageBox.h"

void ShowSocketErrorBox(const net::SocketFault& fault) {
    const char* text = net::ErrorMessage(fault.code);
    if (text != nullptr)
        platform::ShowMessageBox(nullptr, net::kSocketCaption, text, platform::BoxIcon::Error,
                                 platform::BoxButtons::Ok);
}

net::SocketReport SocketErrorBox() {
    return ShowSocketErrorBox;
}
