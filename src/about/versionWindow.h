#pragma once
// The about box "バージョン情報": product name, version texts, build stamp, and the links to
// the maker's web site and support mail.
#include "about/versionInfo.h"

#include <QDate>
#include <QDialog>
#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;

class TVersionForm : public QDialog {
    Q_OBJECT
public:
    // Builds the controls and runs FormCreate; the dialog stays hidden until shown.
    explicit TVersionForm(const QString& exePath, QWidget* parent = nullptr);

    // Reads the version texts of exePath and fills the labels.
    void FillVersionTexts() { FormCreate(); }
    void OpenWebPage() { Label7Click(); } // the maker's web address
    void StartMail() { Label8Click(); }   // to the support address, dated today()
    void Accept() { Button1Click(); }     // "OK": closes the dialog

    // Fills the version labels from one record (FormCreate passes what ReadVersionInfo gives).
    void ShowVersionInfo(const FILEVERSION_INFO& info);

    QGroupBox* GroupBox1;
    QLabel *Image1, *Label1, *Label2, *Label3, *Label4, *Label5, *Label9, *Label6, *Label7, *Label8;
    QPushButton* Button1;

    // The date put into the mail subject; tests fix it.
    std::function<QDate()> today = [] { return QDate::currentDate(); };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void FormCreate();
    void Label7Click();
    void Label8Click();
    void Button1Click();

private:
    QString exePath;
};
