#pragma once
// The settings dialog's TLS group: our certificate and key, the certificates we trust, what is
// checked, and the command that makes a self-signed certificate for a first try. Whether TLS
// is on is the main window's check; this group holds the rest.
#include "net/tlsContext.h"

#include <QGroupBox>
#include <QString>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;

struct TlsBoxNeeds {
    // A file chosen by the user (empty: none), under the given dialog caption.
    std::function<QString(const QString& caption)> chooseFile;
    // Makes the self-signed certificate; answers its two files, or false with *reason.
    std::function<bool(QString* cert, QString* key, QString* reason)> makeCertificate;
};

class TlsSettingsBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TlsSettingsBox(QWidget* parent = nullptr);
    void SetNeeds(TlsBoxNeeds n) { needs = std::move(n); }

    // The files and checks; `enabled` is left as given.
    void Show(const net::TlsSettings& settings);
    net::TlsSettings Edited(net::TlsSettings settings) const;

    struct Controls {
        QLineEdit *certEdit, *keyEdit, *caEdit;
        QPushButton *certBrowse, *keyBrowse, *caBrowse, *makeButton;
        QCheckBox *insecureCheck, *requestCheck;
    };
    const Controls& TestControls() const { return ui; }

private:
    void MakeCertificate();

    Controls ui;
    TlsBoxNeeds needs;
};
