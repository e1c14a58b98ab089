#pragma once
// The settings dialog "環境設定": the editors' wrap and read-only options, the channel
// count and the capture limit (applied by "OK"), and the pass-through relay's controls, which act at once.
#include "platform/codePage.h"
#include "data/editorOptions.h"
#include "net/tlsContext.h"
#include "settings/tlsSettingsBox.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

class AddressBox;
class NumberBox;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

// What the dialog needs of the rest of the system.
struct SettingNeeds {
    std::function<EditorOptions()> editorOptions;
    std::function<void(const EditorOptions&)> setEditorOptions;
    std::function<int()> channelLineCount;
    std::function<void(int)> rebuildChannelList;
    // The relay: switching on answers false when the endpoint could not be opened.
    std::function<bool(bool serverForm, const QString& host, const QString& port)> relayOn;
    std::function<void(bool serverForm)> relayOff;
    // Fills an address box with the computers of the network (the history follows).
    std::function<void(AddressBox&)> fillHostList;
    // The capture's limit in MiB (1..65536), set by "OK".
    std::function<int()> captureLimit;
    std::function<void(int)> setCaptureLimit;
    // What the channel buffers hold together, in MiB (1..65536), set by "OK".
    std::function<int()> bufferLimit;
    std::function<void(int)> setBufferLimit;
    // Server mode's listen address (empty: every address), applied by "OK", and the
    // machine's own addresses to choose from.
    std::function<QString()> listenAddress;
    std::function<void(const QString&)> setListenAddress;
    std::function<QStringList()> localAddresses;
    // TLS's files and checks, applied by "OK" (whether TLS is on stays the main window's).
    std::function<net::TlsSettings()> tlsSettings;
    std::function<void(const net::TlsSettings&)> setTlsSettings;
    TlsBoxNeeds tls;
    // The peer's code page (rule texts, the log's characters), applied by "OK".
    std::function<platform::TextCode()> textCode;
    std::function<void(platform::TextCode)> setTextCode;
};

// The number box's rule: a decimal number limited to 1..1000, 32 when there is none.
int ChannelCountFromText(const QString& text);

class TSettingForm : public QDialog {
    Q_OBJECT
public:
    explicit TSettingForm(QWidget* parent = nullptr);
    void SetNeeds(SettingNeeds n) {
        needs = std::move(n);
        tlsBox->SetNeeds(needs.tls);
    }

    // "OK": the editor options, the channel count and the capture limit take effect.
    void Apply() { Button1Click(); }
    // The relay host box's list: the network's computers, then the history.
    void RefreshHostList() { ComboBox1DropDown(); }
    // The channel count box's check when it is left.
    void CheckChannelCount() { LabeledEdit1Exit(); }
    // The relay's connect, under way since the box was set, failed (its box shown): the box
    // clears, as after a failed open.
    void RelayOpenFailed();
    const QStringList& AddressHistory() const { return addressHistory; }
    // The relay's form, host box and port box, as a project keeps them. While the relay is on
    // they cannot change, and SetRelayChoice leaves them.
    struct RelayChoice {
        bool serverForm = true;
        QString host, port;
    };
    RelayChoice Relay() const;
    void SetRelayChoice(const RelayChoice& choice);

    struct Controls {
        QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5;
        QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4;
        QRadioButton *RadioButton1, *RadioButton2;
        QLabel *Label1, *Label2, *Label3, *Label4;
        AddressBox *ComboBox1, *ComboBox2;
        NumberBox* LabeledEdit1;
        QSpinBox* UpDown1;
        QLabel* Label5;
        QSpinBox* SpinEdit1; // the capture limit
        QLabel* Label6;
        QSpinBox* SpinEdit2; // the channel buffers' bound
        QPushButton* Button1;
        QComboBox* ComboBox3; // the listen address: "すべてのアドレス", then the machine's own
        QPushButton* Button2; // "キャンセル": nothing of the dialog is applied
        QGroupBox* GroupBox6; // "文字コード"
        QComboBox* ComboBox4; // "Shift_JIS (CP932)", "UTF-8"
        QGroupBox* GroupBox7; // "言語 / Language"
        QComboBox* ComboBox5; // "日本語", "English"
        QLabel* Label7;       // when the choice takes effect
    };
    const Controls& TestControls() const { return ui; }
    const TlsSettingsBox& TlsBox() const { return *tlsBox; }

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void FormShow();
    void Button1Click();
    void RadioButton1Click();
    void CheckBox4Click();
    void ComboBox1DropDown();
    void LabeledEdit1Exit();

private:
    void UpdateRelayControls();
    void FillListenAddresses();
    void UpDown1Changed(int value);
    void ShowNumberOnArrows(int n);

    Controls ui;
    TlsSettingsBox* tlsBox;
    SettingNeeds needs;
    QStringList addressHistory;
};
