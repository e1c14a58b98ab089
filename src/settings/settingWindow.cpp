#include "settings/settingWindow.h"
#include "platform/language.h"

#include "widgets/addressBox.h"
#include "widgets/numberBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
constexpr int kDefaultChannels = 32, kMinChannels = 1, kMaxChannels = 1000;
constexpr int kDefaultCaptureMiB = 64, kMinCaptureMiB = 1, kMaxCaptureMiB = 65536;
constexpr int kDefaultBufferMiB = 1024; // the same range
constexpr int kColumnWidth = 201; // each column of group boxes
} // namespace

// Parses as 64 bits and clamps before narrowing to int: 4294967297 gives 1000, where a cast first
// would wrap it to 1. "0" and "-3" give 1; empty text, letters or a number beyond 64 bits fail the
// parse and give 32.
int ChannelCountFromText(const QString& text) {
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok, 10);
    if (!ok)
        return kDefaultChannels;
    return static_cast<int>(std::clamp<qlonglong>(n, kMinChannels, kMaxChannels));
}

TSettingForm::TSettingForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SettingForm");
    setWindowTitle(QCoreApplication::translate("Settings", "環境設定"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    QFont small = font(); // the application's Tahoma, at the dialog's 8 points
    small.setPointSize(8);
    setFont(small);

    auto group = [this](const char* name, const QString& title) {
        auto* g = new QGroupBox(title, this);
        g->setObjectName(name);
        return g;
    };
    ui.GroupBox1 = group("GroupBox1", QCoreApplication::translate("Settings", "受信ウインドウ"));
    ui.GroupBox2 = group("GroupBox2", QCoreApplication::translate("Settings", "送信ウインドウ"));
    ui.GroupBox3 = group("GroupBox3", QCoreApplication::translate("Settings", "データ送受信"));
    ui.GroupBox4 = group("GroupBox4", QCoreApplication::translate("Settings", "接続設定"));

    auto* g1 = new QVBoxLayout(ui.GroupBox1);
    ui.CheckBox1 = new QCheckBox(QCoreApplication::translate("Settings", "右淵で折り返す"), ui.GroupBox1);
    ui.CheckBox2 = new QCheckBox(QCoreApplication::translate("Settings", "編集禁止"), ui.GroupBox1);
    g1->addWidget(ui.CheckBox1);
    g1->addWidget(ui.CheckBox2);

    auto* g2 = new QVBoxLayout(ui.GroupBox2);
    ui.CheckBox3 = new QCheckBox(QCoreApplication::translate("Settings", "右淵で折り返す"), ui.GroupBox2);
    g2->addWidget(ui.CheckBox3);
    g2->addStretch(1);

    auto* g3 = new QVBoxLayout(ui.GroupBox3);
    g3->setSpacing(1);
    g3->setContentsMargins(6, 2, 6, 4);
    ui.CheckBox4 =
        new QCheckBox(QCoreApplication::translate("Settings", "受信データをスルーする"), ui.GroupBox3);
    auto* modes = new QVBoxLayout();
    modes->setSpacing(0);
    // Named for the relay, not the main connection: the relay target connects to us, or we to it.
    ui.RadioButton1 =
        new QRadioButton(QCoreApplication::translate("Settings", "中継先を待ち受ける"), ui.GroupBox3);
    ui.RadioButton2 =
        new QRadioButton(QCoreApplication::translate("Settings", "中継先に接続する"), ui.GroupBox3);
    ui.RadioButton1->setChecked(true);
    modes->addWidget(ui.RadioButton1);
    modes->addWidget(ui.RadioButton2);
    auto* boxes = new QHBoxLayout();
    auto* hostColumn = new QVBoxLayout();
    auto* portColumn = new QVBoxLayout();
    ui.Label1 = new QLabel(QCoreApplication::translate("Settings", "IPアドレス"), ui.GroupBox3);
    ui.ComboBox1 = new AddressBox(AddressBox::Kind::Address, ui.GroupBox3);
    ui.ComboBox1->setObjectName("ComboBox1");
    ui.ComboBox1->SetHistory(&addressHistory);
    ui.Label2 = new QLabel(QCoreApplication::translate("Settings", "ポート番号"), ui.GroupBox3);
    ui.ComboBox2 = new AddressBox(AddressBox::Kind::Port, ui.GroupBox3);
    ui.ComboBox2->setObjectName("ComboBox2");
    hostColumn->addWidget(ui.Label1);
    hostColumn->addWidget(ui.ComboBox1);
    portColumn->addWidget(ui.Label2);
    portColumn->addWidget(ui.ComboBox2);
    boxes->addLayout(hostColumn, 3);
    boxes->addLayout(portColumn, 2);
    g3->addWidget(ui.CheckBox4);
    g3->addLayout(modes);
    g3->addLayout(boxes);
    g3->addStretch(1);

    auto* g4 = new QVBoxLayout(ui.GroupBox4);
    ui.Label3 = new QLabel(QCoreApplication::translate("Settings", "最大接続数"), ui.GroupBox4);
    auto* numberRow = new QHBoxLayout();
    numberRow->setSpacing(0);
    ui.LabeledEdit1 = new NumberBox(ui.GroupBox4);
    ui.LabeledEdit1->setObjectName("LabeledEdit1");
    ui.LabeledEdit1->setText(QStringLiteral("32"));
    // The arrows alone: the number lives in the box beside them.
    ui.UpDown1 = new QSpinBox(ui.GroupBox4);
    ui.UpDown1->setObjectName("UpDown1");
    ui.UpDown1->setRange(0, 100);
    ui.UpDown1->setValue(32);
    ui.UpDown1->setFixedWidth(18);
    ui.UpDown1->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    ui.UpDown1->setFocusPolicy(Qt::NoFocus);
    numberRow->addWidget(ui.LabeledEdit1);
    numberRow->addWidget(ui.UpDown1);
    ui.Label4 = new QLabel(QCoreApplication::translate("Settings", "待受アドレス"), ui.GroupBox4);
    ui.ComboBox3 = new QComboBox(ui.GroupBox4);
    ui.ComboBox3->setObjectName("ComboBox3");
    ui.ComboBox3->addItem(QCoreApplication::translate("Settings", "すべてのアドレス"), QString());
    g4->addWidget(ui.Label3);
    g4->addLayout(numberRow);
    g4->addWidget(ui.Label4);
    g4->addWidget(ui.ComboBox3);
    g4->addStretch(1);

    ui.GroupBox5 = group("GroupBox5", QCoreApplication::translate("Settings", "記録の上限"));
    auto* g5 = new QHBoxLayout(ui.GroupBox5);
    g5->setContentsMargins(6, 2, 6, 4);
    ui.Label5 = new QLabel(QCoreApplication::translate("Settings", "キャプチャ上限(MiB)"), ui.GroupBox5);
    ui.SpinEdit1 = new QSpinBox(ui.GroupBox5);
    ui.SpinEdit1->setObjectName("SpinEdit1");
    ui.SpinEdit1->setRange(kMinCaptureMiB, kMaxCaptureMiB);
    ui.SpinEdit1->setValue(kDefaultCaptureMiB);
    ui.SpinEdit1->setMinimumWidth(80);
    ui.Label6 = new QLabel(QCoreApplication::translate("Settings", "受信データ上限(MiB)"), ui.GroupBox5);
    ui.SpinEdit2 = new QSpinBox(ui.GroupBox5);
    ui.SpinEdit2->setObjectName("SpinEdit2");
    ui.SpinEdit2->setRange(kMinCaptureMiB, kMaxCaptureMiB);
    ui.SpinEdit2->setValue(kDefaultBufferMiB);
    ui.SpinEdit2->setMinimumWidth(80);
    ui.SpinEdit2->setToolTip(QCoreApplication::translate(
        "Settings",
        "全チャンネルの受信データの合計。超えると最も大きいチャンネルの古いデータから削除します"));
    g5->addWidget(ui.Label5);
    g5->addWidget(ui.SpinEdit1);
    g5->addSpacing(12);
    g5->addWidget(ui.Label6);
    g5->addWidget(ui.SpinEdit2);
    g5->addStretch(1);

    ui.GroupBox6 = group("GroupBox6", QCoreApplication::translate("Settings", "文字コード"));
    auto* g6 = new QHBoxLayout(ui.GroupBox6);
    g6->setContentsMargins(6, 2, 6, 4);
    ui.ComboBox4 = new QComboBox(ui.GroupBox6);
    ui.ComboBox4->setObjectName("ComboBox4");
    ui.ComboBox4->addItem(QStringLiteral("Shift_JIS (CP932)"));
    ui.ComboBox4->addItem(QStringLiteral("UTF-8"));
    ui.ComboBox4->setToolTip(QCoreApplication::translate(
        "Settings", "応答ルールのテキストを送る文字コードと、通信ログで文字を表示する文字コード"));
    g6->addWidget(ui.ComboBox4);
    g6->addStretch(1);

    // Named in both languages, so that either reader finds it; the choice is kept in the
    // settings and takes effect at the next start.
    ui.GroupBox7 = group("GroupBox7", QCoreApplication::translate("Settings", "言語 / Language"));
    auto* g7 = new QHBoxLayout(ui.GroupBox7);
    g7->setContentsMargins(6, 2, 6, 4);
    ui.ComboBox5 = new QComboBox(ui.GroupBox7);
    ui.ComboBox5->setObjectName("ComboBox5");
    ui.ComboBox5->addItem(QCoreApplication::translate("Settings", "日本語"));
    ui.ComboBox5->addItem(QStringLiteral("English"));
    g7->addWidget(ui.ComboBox5);
    ui.Label7 =
        new QLabel(QCoreApplication::translate("Settings", "次回の起動から有効になります"), ui.GroupBox7);
    g7->addWidget(ui.Label7);
    g7->addStretch(1);

    tlsBox = new TlsSettingsBox(this); // before the buttons, which Tab reaches last
    ui.Button1 = new QPushButton(QStringLiteral("OK"), this);
    ui.Button1->setObjectName("Button1");
    ui.Button1->setFixedSize(75, 25);
    ui.Button1->setDefault(true);
    ui.Button2 = new QPushButton(QCoreApplication::translate("Settings", "キャンセル"), this);
    ui.Button2->setObjectName("Button2");
    ui.Button2->setFixedSize(75, 25);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ui.Button1);
    buttons->addWidget(ui.Button2);

    // Two columns of groups, each pair as tall as its taller member, and the wide groups under
    // them; the dialog takes the size this needs, so no group is left with empty room.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(6);
    grid->setColumnMinimumWidth(0, kColumnWidth);
    grid->setColumnMinimumWidth(1, kColumnWidth);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->addWidget(ui.GroupBox1, 0, 0);
    grid->addWidget(ui.GroupBox2, 0, 1);
    grid->addWidget(ui.GroupBox3, 1, 0);
    grid->addWidget(ui.GroupBox4, 1, 1);
    grid->addWidget(ui.GroupBox5, 2, 0, 1, 2);
    grid->addWidget(ui.GroupBox6, 3, 0, 1, 2);
    grid->addWidget(ui.GroupBox7, 4, 0, 1, 2);
    grid->addWidget(tlsBox, 5, 0, 1, 2);
    grid->addLayout(buttons, 6, 0, 1, 2);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // FormCreate: the port box starts with its one item.
    ui.ComboBox2->addItem(QString::asprintf("%d", 1024));
    ui.ComboBox2->setCurrentIndex(0);

    connect(ui.Button1, &QPushButton::clicked, this, &TSettingForm::Button1Click);
    connect(ui.Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui.RadioButton1, &QRadioButton::clicked, this, &TSettingForm::RadioButton1Click);
    connect(ui.RadioButton2, &QRadioButton::clicked, this, &TSettingForm::RadioButton1Click);
    // Runs whenever the box changes state, by the user or by the system itself.
    connect(ui.CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
    connect(ui.UpDown1, &QSpinBox::valueChanged, this, &TSettingForm::UpDown1Changed);
    ui.ComboBox1->onDropDown = [this] { ComboBox1DropDown(); };
    ui.LabeledEdit1->onExit = [this] { LabeledEdit1Exit(); };
}

// A spontaneous show event comes from the window system, such as a restore after minimizing.
// Reloading then would throw away edits not yet confirmed with OK, so only the program's own show
// runs FormShow.
void TSettingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TSettingForm::FormShow() {
    if (needs.editorOptions) {
        const EditorOptions options = needs.editorOptions();
        ui.CheckBox1->setChecked(options.receiveWordWrap);
        ui.CheckBox2->setChecked(options.receiveReadOnly);
        ui.CheckBox3->setChecked(options.sendWordWrap);
    }
    RadioButton1Click();
    ComboBox1DropDown();
    if (needs.channelLineCount)
        ui.LabeledEdit1->setText(QString::number(needs.channelLineCount()));
    // A number typed before the dialog was closed with Esc or its close box is gone: the
    // arrows go on from the one shown now.
    ShowNumberOnArrows(ChannelCountFromText(ui.LabeledEdit1->text()));
    if (needs.captureLimit)
        ui.SpinEdit1->setValue(needs.captureLimit());
    if (needs.bufferLimit)
        ui.SpinEdit2->setValue(needs.bufferLimit());
    FillListenAddresses();
    if (needs.tlsSettings)
        tlsBox->Show(needs.tlsSettings());
    if (needs.textCode)
        ui.ComboBox4->setCurrentIndex(needs.textCode() == platform::TextCode::Utf8 ? 1 : 0);
    ui.ComboBox5->setCurrentIndex(platform::SavedLanguage() == platform::UiLanguage::English ? 1 : 0);
    if (parentWidget()) // centred on the main window
        move(parentWidget()->geometry().center() - rect().center());
}

void TSettingForm::Button1Click() {
    if (needs.setEditorOptions)
        needs.setEditorOptions(EditorOptions{ui.CheckBox1->isChecked(), ui.CheckBox2->isChecked(), ui.CheckBox3->isChecked()});
    bool ok = false;
    const int n = ui.LabeledEdit1->text().toInt(&ok, 10);
    // Rebuilt every time, whether n changed or not: lines in use come back at the next pass.
    if (needs.rebuildChannelList)
        needs.rebuildChannelList(ok ? std::clamp(n, kMinChannels, kMaxChannels) : kDefaultChannels);
    if (needs.setCaptureLimit)
        needs.setCaptureLimit(ui.SpinEdit1->value());
    if (needs.setBufferLimit)
        needs.setBufferLimit(ui.SpinEdit2->value());
    if (needs.setListenAddress)
        needs.setListenAddress(ui.ComboBox3->currentData().toString());
    if (needs.tlsSettings && needs.setTlsSettings)
        needs.setTlsSettings(tlsBox->Edited(needs.tlsSettings()));
    if (needs.setTextCode)
        needs.setTextCode(ui.ComboBox4->currentIndex() == 1 ? platform::TextCode::Utf8 : platform::TextCode::Cp932);
    const platform::UiLanguage language =
        ui.ComboBox5->currentIndex() == 1 ? platform::UiLanguage::English : platform::UiLanguage::Japanese;
    if (language != platform::SavedLanguage()) // written only when changed
        platform::SaveLanguage(language);
    accept();
}

// Asked each time the dialog opens: interfaces come and go. An address that is not the
// machine's now (from a project or the command line) stays listed, so that it shows.
void TSettingForm::FillListenAddresses() {
    const QString current = needs.listenAddress ? needs.listenAddress() : QString();
    QStringList addresses = needs.localAddresses ? needs.localAddresses() : QStringList();
    if (!current.isEmpty() && !addresses.contains(current))
        addresses << current;
    ui.ComboBox3->clear();
    ui.ComboBox3->addItem(QCoreApplication::translate("Settings", "すべてのアドレス"), QString());
    for (const QString& a : addresses)
        ui.ComboBox3->addItem(a, a);
    ui.ComboBox3->setCurrentIndex(std::max(0, ui.ComboBox3->findData(current)));
}

void TSettingForm::RadioButton1Click() { ui.ComboBox1->setEnabled(ui.RadioButton2->isChecked()); }

// Switching on reads the form, host and port as they stand and asks relayOn; switching off calls
// relayOff. The controls are locked or freed only after that, from the check box's final state.
void TSettingForm::CheckBox4Click() {
    const bool serverForm = ui.RadioButton1->isChecked();
    if (ui.CheckBox4->isChecked()) {
        const bool opened =
            needs.relayOn && needs.relayOn(serverForm, ui.ComboBox1->currentText(), ui.ComboBox2->currentText());
        // The nested run sees the box clear and calls relayOff although relayOn answered false, so
        // relayOff has to cope with a relay that never opened. Both runs end in
        // UpdateRelayControls, the second with nothing left to change.
        if (!opened)
            ui.CheckBox4->setChecked(false); // runs this handler again, for the state off
    } else if (needs.relayOff) {
        // The radio buttons were locked while the relay was on, so serverForm is still the form it
        // was opened with.
        needs.relayOff(serverForm);
    }
    UpdateRelayControls();
}

TSettingForm::RelayChoice TSettingForm::Relay() const {
    return RelayChoice{ui.RadioButton1->isChecked(), ui.ComboBox1->currentText(), ui.ComboBox2->currentText()};
}

void TSettingForm::SetRelayChoice(const RelayChoice& choice) {
    if (ui.CheckBox4->isChecked())
        return;
    (choice.serverForm ? ui.RadioButton1 : ui.RadioButton2)->setChecked(true);
    ui.ComboBox1->setEditText(choice.host);
    ui.ComboBox2->setEditText(choice.port);
    UpdateRelayControls();
}

// If the box is already clear, setChecked emits nothing and relayOff is not called again.
void TSettingForm::RelayOpenFailed() {
    ui.CheckBox4->setChecked(false); // switches the relay off through the handler
}

void TSettingForm::UpdateRelayControls() {
    const bool off = !ui.CheckBox4->isChecked();
    ui.RadioButton1->setEnabled(off);
    ui.RadioButton2->setEnabled(off);
    ui.ComboBox2->setEnabled(off);
    ui.ComboBox1->setEnabled(off && ui.RadioButton2->isChecked());
}

// Runs from FormShow, from the list's opening and from RefreshHostList. The history goes in after
// the computers, and the text kept is the one fillHostList left, not the one before it.
void TSettingForm::ComboBox1DropDown() {
    if (needs.fillHostList)
        needs.fillHostList(*ui.ComboBox1); // selects the first computer, if any
    ui.ComboBox1->AppendKeepingText(addressHistory);
}

// Leaving the box rewrites its text as the number it counts for: "abc" becomes 32, and "1500"
// becomes 1000 with the arrows at their top, 100.
void TSettingForm::LabeledEdit1Exit() {
    const int n = ChannelCountFromText(ui.LabeledEdit1->text());
    ui.LabeledEdit1->setText(QString::number(n));
    ShowNumberOnArrows(n);
}

// Without the blocker, showing 1000 would clamp the spin box to 100 and emit valueChanged(100),
// and UpDown1Changed would overwrite the 1000 in the text box with 100.
void TSettingForm::ShowNumberOnArrows(int n) {
    const QSignalBlocker block(ui.UpDown1);
    ui.UpDown1->setValue(n); // the arrows go on from the number shown (their own range is 0..100)
}

void TSettingForm::UpDown1Changed(int value) {
    // The arrows step within 1..100; larger numbers are typed.
    if (value < kMinChannels) {
        // A step down from 1 arrives as 0. Setting 1 back would emit valueChanged and run this
        // method again inside itself, so signals are blocked; the text is then written once, as
        // "1".
        const QSignalBlocker block(ui.UpDown1);
        ui.UpDown1->setValue(kMinChannels);
        value = kMinChannels;
    }
    ui.LabeledEdit1->setText(QString::number(value));
}
