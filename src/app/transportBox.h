#pragma once
// The transport part of the main window's connection settings: TCP or UDP (a choice the window
// places beside the port box), and, shown only for UDP, whether sends may go to broadcast
// addresses and which multicast group server mode joins. TCP keeps the group's height as it was.
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
struct ConnectionSettings;

class TransportBox : public QWidget {
public:
    explicit TransportBox(QWidget* parent = nullptr);

    // Puts what the controls hold into s (its other fields stay).
    void Read(ConnectionSettings& s) const;
    void Show(const ConnectionSettings& s);
    // Locked while a connection is open, as the other connection boxes are.
    void SetEditable(bool on);
    // The group applies to server mode only.
    void ShowMode(bool serverMode);
    // Called when the user changes any of them.
    std::function<void()> changed;

    QComboBox* Choice() const { return choice; }
    QCheckBox* Broadcast() const { return broadcast; }
    QLineEdit* Group() const { return group; }

private:
    void ShowUdpControls();

    QComboBox* choice;
    QCheckBox* broadcast;
    QLabel* groupLabel;
    QLineEdit* group;
    bool serverMode = true;
};
