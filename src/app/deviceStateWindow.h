#pragma once
// The device state window "デバイスの状態": the tables the device script publishes, their values
// shown live while the window is open, and editable: a value typed into a cell is stored into
// the script's table, so the next read of the device returns it.
#include "platform/codePage.h"
#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QListWidget;
class QTableView;
class QTimer;
class PublishedModel;

namespace script {
class DeviceScript;
}

class TDeviceStateForm : public QWidget {
public:
    explicit TDeviceStateForm(QWidget* parent = nullptr);
    ~TDeviceStateForm() override;

    // The script whose tables are shown: null while none is applied (asked on every look).
    void SetDevice(std::function<script::DeviceScript*()> device);
    // The peer's code page: text cells are bytes the peer reads, shown and edited in it.
    void SetTextCode(std::function<platform::TextCode()> code);
    // Looks at the script's tables now (the window does so while it is shown).
    void Refresh();

    struct Controls {
        QListWidget* tables;
        QTableView* values;
        QLabel* status;
    };
    const Controls& TestControls() const { return ui; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowTables();
    void Select(int row);

    std::function<script::DeviceScript*()> device;
    std::function<platform::TextCode()> textCode;
    script::DeviceScript* shownDevice = nullptr;
    uint64_t shownChanges = ~uint64_t(0);
    PublishedModel* model;
    Controls ui{};
    QTimer* watch; // while shown
};
