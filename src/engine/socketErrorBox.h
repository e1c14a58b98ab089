#pragma once
// How the endpoints' errors reach the user by default: the socket layer's error box.
#include "net/socketErrors.h"

#include <string>

// The socket layer's box caption in the chosen language.
std::string SocketCaption();

// Caption "qrSocketエラー", the table's text of the fault's code, the error icon and one OK
// button, with no owner. Shown where the error happened: a box raised during an idle pass is
// a communication event, which unattended mode takes into the log instead.
void ShowSocketErrorBox(const net::SocketFault& fault);

// A report function that shows every fault so.
net::SocketReport SocketErrorBox();
