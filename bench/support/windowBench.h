#pragma once
// What the benchmarks that drive the real windows share: listening on a free port, and the first
// channel shown in the receive view.
#include "app/application.h"
#include "app/mainWindow.h"
#include "data/windows/receiveWindow.h"
#include "engine/connection.h"
#include "support/testPeer.h"
#include "widgets/addressBox.h"

#include <QComboBox>
#include <QListWidget>

// Server mode on a free port, through the window's port box; answers the port.
inline int StartServer(Application& w) {
    const HeldPort held; // until the server has bound it
    const int port = held.port;
    w.mainForm->TestControls().ComboBox2->setEditText(QString::number(port));
    ToggleConnection(w.session, w.Engine());
    return port;
}

// Channel 0 selected and shown in the receive view, in hex.
inline void ShowFirstChannelInHex(Application& w) {
    w.mainForm->TestControls().ListBox1->setCurrentRow(0);
    w.receiveForm->TestControls().ComboBox1->setCurrentIndex(0); // hex
    w.mainForm->ShowSelectedChannel();
}
