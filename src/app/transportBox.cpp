#include "app/transportBox.h"

#include "engine/session.h"

#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TransportBox::TransportBox(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    choice = new QComboBox(parent);
    choice->setObjectName("TransportChoice");
    choice->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
    choice->setToolTip(QCoreApplication::translate("MainWindow", "通信方式"));
    choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    broadcast = new QCheckBox(QCoreApplication::translate("MainWindow", "ブロードキャスト送信を許可"), this);
    broadcast->setObjectName("BroadcastCheck");
    groupLabel = new QLabel(QCoreApplication::translate("MainWindow", "マルチキャストグループ"), this);
    group = new QLineEdit(this);
    group->setObjectName("MulticastGroup");
    group->setPlaceholderText(QCoreApplication::translate("MainWindow", "例: 239.255.0.1"));
    for (QWidget* w :
         {static_cast<QWidget*>(broadcast), static_cast<QWidget*>(groupLabel), static_cast<QWidget*>(group)})
        layout->addWidget(w);
    const auto tell = [this] {
        ShowUdpControls();
        if (changed)
            changed();
    };
    connect(choice, &QComboBox::currentIndexChanged, this, tell);
    connect(broadcast, &QCheckBox::toggled, this, tell);
    connect(group, &QLineEdit::textChanged, this, tell);
    ShowUdpControls();
}

// Broadcast and group are copied for TCP too, and the group text goes out as typed, unchecked.
void TransportBox::Read(ConnectionSettings& s) const {
    s.udp = choice->currentIndex() == 1;
    s.broadcast = broadcast->isChecked();
    s.multicastGroup = group->text();
}

void TransportBox::Show(const ConnectionSettings& s) {
    // Only differing values are written, since setText would move the cursor in the group box. A
    // value that does differ fires the control's signal, and so changed.
    if (choice->currentIndex() != (s.udp ? 1 : 0))
        choice->setCurrentIndex(s.udp ? 1 : 0);
    if (broadcast->isChecked() != s.broadcast)
        broadcast->setChecked(s.broadcast);
    if (group->text() != s.multicastGroup)
        group->setText(s.multicastGroup);
}

void TransportBox::SetEditable(bool on) {
    for (QWidget* w :
         {static_cast<QWidget*>(choice), static_cast<QWidget*>(broadcast), static_cast<QWidget*>(group)})
        w->setEnabled(on);
}

void TransportBox::ShowMode(bool server) {
    // Remembered because a later switch to UDP must know whether to show the group.
    serverMode = server;
    ShowUdpControls();
}

void TransportBox::ShowUdpControls() {
    const bool udp = choice->currentIndex() == 1;
    setVisible(udp);
    groupLabel->setVisible(udp && serverMode);
    group->setVisible(udp && serverMode);
}
