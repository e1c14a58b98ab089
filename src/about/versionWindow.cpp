#include "about/versionWindow.h"

#include "platform/qtPlatform.h"
#include "platform/toolImages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

namespace {

// No layout manages these labels, so the size has to be taken from the text here. The parent owns
// the label and deletes it.
QLabel* MakeLabel(QWidget* parent, int x, int y, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

void SetTextColor(QLabel* label, const QColor& color) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

void MakeLink(QLabel* label) {
    SetTextColor(label, QColor(0, 0, 255));
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    label->setCursor(Qt::PointingHandCursor);
    label->adjustSize();
}

// Bold italic text has another width than plain text, so the label is measured again.
void SetBoldItalic(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    font.setItalic(true);
    label->setFont(font);
    label->adjustSize();
}

// Labels such as Label3 are created empty; without the new measurement a text set later would be
// cut off.
void SetLabelText(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

} // namespace

TVersionForm::TVersionForm(const QString& exePath, QWidget* parent) : QDialog(parent), exePath(exePath) {
    setWindowTitle(QCoreApplication::translate("About", "バージョン情報"));
    setFont(platform::UiFont(8));
    setFixedSize(335, 213);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setGeometry(8, 8, 319, 121);

    Image1 = new QLabel(GroupBox1);
    Image1->setGeometry(8, 8, 64, 64);
    Image1->setPixmap(AppIcon().pixmap(QSize(64, 64)));

    Label1 = MakeLabel(GroupBox1, 96, 8);
    QFont titleFont = font();
    titleFont.setPixelSize(21);
    Label1->setFont(titleFont);
    SetBoldItalic(Label1);
    SetLabelText(Label1, QCoreApplication::translate("About", "TCP/IP通信デバッガ"));

    Label2 = MakeLabel(GroupBox1, 96, 31, QStringLiteral("Quarlen"));
    SetBoldItalic(Label2);
    Label3 = MakeLabel(GroupBox1, 96, 50);
    Label4 = MakeLabel(GroupBox1, 32, 78);
    Label5 = MakeLabel(GroupBox1, 32, 97);
    Label9 = MakeLabel(GroupBox1, 260, 97, QStringLiteral("Debug Build"));
    SetTextColor(Label9, Qt::red);
    Label9->hide();

    Label6 = new QLabel(this);
    Label6->setGeometry(8, 135, 319, 26);
    Label6->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label6->setWordWrap(true);

    Label7 = MakeLabel(this, 16, 167, QString::fromLatin1(MakerWebAddress()));
    MakeLink(Label7);
    Label7->setVisible(*MakerWebAddress() != 0); // no link to a site the build was not given
    Label8 = MakeLabel(this, 16, 186, QStringLiteral("Mail to Hollowfen"));
    MakeLink(Label8);
    Label7->installEventFilter(this);
    Label8->installEventFilter(this);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(252, 180, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    FormCreate();
}

void TVersionForm::FormCreate() {
    ShowVersionInfo(ReadVersionInfo(exePath));
}

void TVersionForm::ShowVersionInfo(const FILEVERSION_INFO& info) {
    SetLabelText(Label3, QStringLiteral("Version %1").arg(info.ProductVersion));
    SetLabelText(Label4, QStringLiteral("File Version %1").arg(info.FileVersion));
    SetLabelText(Label5, BuildStatusText(BuildDate(), BuildTime()));
    // Label6 keeps its fixed, word-wrapped box; adjustSize would change the box in which the text
    // is centred.
    Label6->setText(info.LegalCopyright);
}

void TVersionForm::Label7Click() {
    if (*MakerWebAddress())
        platform::OpenWithShell(QUrl(QString::fromLatin1(MakerWebAddress())));
}

void TVersionForm::Label8Click() {
    // Tolerant parsing keeps the blank before "?subject=": toString() gives back the address
    // exactly as built, and the desktop receives it percent-encoded (the blank as %20).
    platform::OpenWithShell(QUrl(SupportMailUrl(today()), QUrl::TolerantMode));
}

void TVersionForm::Button1Click() {
    accept();
}

bool TVersionForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && (watched == Label7 || watched == Label8)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* label = static_cast<QLabel*>(watched);
        // Qt sends the release to the label that was pressed even when the pointer has left it, so
        // the rectangle test lets the user cancel a click by dragging away.
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
            if (watched == Label7)
                Label7Click();
            else
                Label8Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
