#include "settings/tlsSettingsBox.h"

#include "platform/messageBox.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Blanks around a typed path are dropped; encodeName then gives the bytes the system uses for file
// names, which Shown turns back.
std::string Local(const QString& path) {
    return QFile::encodeName(path.trimmed()).toStdString();
}

QString Shown(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

TlsSettingsBox::TlsSettingsBox(QWidget* parent) : QGroupBox(QStringLiteral("TLS"), parent) {
    setObjectName("TlsBox");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 2, 6, 4);
    grid->setVerticalSpacing(2);
    auto fileRow = [this, grid](int row, const QString& label, const QString& caption, QLineEdit*& edit,
                                QPushButton*& browse) {
        grid->addWidget(new QLabel(label, this), row, 0);
        edit = new QLineEdit(this);
        grid->addWidget(edit, row, 1, 1, 2);
        browse = new QPushButton(QCoreApplication::translate("Settings", "参照..."), this);
        browse->setFixedWidth(60);
        grid->addWidget(browse, row, 3);
        connect(browse, &QPushButton::clicked, this, [this, caption, edit = edit] {
            const QString file = needs.chooseFile ? needs.chooseFile(caption) : QString();
            if (!file.isEmpty())
                edit->setText(file);
        });
    };
    fileRow(0, QCoreApplication::translate("Settings", "証明書ファイル"),
            QCoreApplication::translate("Settings", "証明書ファイルを開く"), ui.certEdit, ui.certBrowse);
    fileRow(1, QCoreApplication::translate("Settings", "秘密鍵ファイル"),
            QCoreApplication::translate("Settings", "秘密鍵ファイルを開く"), ui.keyEdit, ui.keyBrowse);
    fileRow(2, QCoreApplication::translate("Settings", "信頼する証明書"),
            QCoreApplication::translate("Settings", "信頼する証明書を開く"), ui.caEdit, ui.caBrowse);
    ui.certEdit->setPlaceholderText(
        QCoreApplication::translate("Settings", "なし: サーバモードは自己署名の証明書"));
    ui.caEdit->setPlaceholderText(QCoreApplication::translate("Settings", "なし: システムの信頼する証明書"));
    ui.insecureCheck =
        new QCheckBox(QCoreApplication::translate("Settings", "サーバの証明書を検証しない"), this);
    ui.requestCheck =
        new QCheckBox(QCoreApplication::translate("Settings", "クライアント証明書を要求する"), this);
    grid->addWidget(ui.insecureCheck, 3, 0, 1, 2);
    grid->addWidget(ui.requestCheck, 3, 2, 1, 2);
    ui.makeButton = new QPushButton(QCoreApplication::translate("Settings", "自己署名の証明書を作成"), this);
    grid->addWidget(ui.makeButton, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    connect(ui.makeButton, &QPushButton::clicked, this, [this] { MakeCertificate(); });
}

void TlsSettingsBox::Show(const net::TlsSettings& s) {
    ui.certEdit->setText(Shown(s.certFile));
    ui.keyEdit->setText(Shown(s.keyFile));
    ui.caEdit->setText(Shown(s.caFile));
    // The check box says the opposite of verifyPeer, so the value is inverted here and again in
    // Edited.
    ui.insecureCheck->setChecked(!s.verifyPeer);
    ui.requestCheck->setChecked(s.requestClientCert);
}

net::TlsSettings TlsSettingsBox::Edited(net::TlsSettings s) const {
    s.certFile = Local(ui.certEdit->text());
    s.keyFile = Local(ui.keyEdit->text());
    s.caFile = Local(ui.caEdit->text());
    s.verifyPeer = !ui.insecureCheck->isChecked();
    s.requestClientCert = ui.requestCheck->isChecked();
    return s;
}

void TlsSettingsBox::MakeCertificate() {
    if (!needs.makeCertificate)
        return;
    QString cert, key, reason;
    if (!needs.makeCertificate(&cert, &key, &reason)) {
        platform::ShowMessageBox(window(), QCoreApplication::translate("Settings", "TLSエラー").toStdString(),
                                 reason.toStdString(), platform::BoxIcon::Error);
        return;
    }
    ui.certEdit->setText(cert);
    ui.keyEdit->setText(key);
    platform::ShowMessageBox(window(), QCoreApplication::translate("Settings", "情報").toStdString(),
                             QCoreApplication::translate("Settings", "自己署名の証明書を作成しました\n%1\n%2")
                                 .arg(cert, key)
                                 .toStdString(),
                             platform::BoxIcon::Information);
}
