#include "platform/qtPlatform.h"

#include "platform/messageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QFontDatabase>
#include <QMainWindow>
#include <QMessageBox>
#include <QWidget>

namespace platform {
namespace {

QMessageBox::Icon ToQt(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ToQt(BoxAnswer a) {
    switch (a) {
    case BoxAnswer::Ok: return QMessageBox::Ok;
    case BoxAnswer::Cancel: return QMessageBox::Cancel;
    case BoxAnswer::Yes: return QMessageBox::Yes;
    case BoxAnswer::No: return QMessageBox::No;
    case BoxAnswer::Apply: return QMessageBox::Apply;
    case BoxAnswer::Discard: return QMessageBox::Discard;
    }
    return QMessageBox::Ok;
}

BoxAnswer PresentWithQt(const BoxRequest& r) {
    QMessageBox box(ToQt(r.icon), QString::fromUtf8(r.caption), QString::fromUtf8(r.text),
                    QMessageBox::NoButton, BoxParent(r.owner));
    switch (r.buttons) {
    case BoxButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case BoxButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case BoxButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case BoxButtons::ApplyDiscardCancel:
        box.setStandardButtons(QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel);
        break;
    }
    // The captions a Japanese desktop shows on its own boxes.
    const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
        {QMessageBox::Yes, QT_TRANSLATE_NOOP("Box", "はい(&Y)")},
        {QMessageBox::No, QT_TRANSLATE_NOOP("Box", "いいえ(&N)")},
        {QMessageBox::Cancel, QT_TRANSLATE_NOOP("Box", "キャンセル")},
        {QMessageBox::Apply, QT_TRANSLATE_NOOP("Box", "適用")},
        {QMessageBox::Discard, QT_TRANSLATE_NOOP("Box", "破棄")}};
    for (const auto& [which, caption] : captions)
        if (QAbstractButton* b = box.button(which))
            b->setText(QCoreApplication::translate("Box", caption));
    box.setDefaultButton(ToQt(r.defaultAnswer));
    switch (box.exec()) {
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    case QMessageBox::Ok: return BoxAnswer::Ok;
    case QMessageBox::Apply: return BoxAnswer::Apply;
    case QMessageBox::Discard: return BoxAnswer::Discard;
    default: break;
    }
    // Closed with Escape or the close box: the "nothing chosen" answer of the box.
    switch (r.buttons) {
    case BoxButtons::YesNo: return BoxAnswer::No;
    case BoxButtons::OkCancel:
    case BoxButtons::ApplyDiscardCancel: return BoxAnswer::Cancel;
    case BoxButtons::Ok: break;
    }
    return BoxAnswer::Ok;
}

// Empty means that the desktop's own opener is used.
std::function<bool(const QUrl&)>& ShellOpener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

} // namespace

void InstallQtBoxPresenter() { SetBoxPresenter(PresentWithQt); }

QWidget* BoxParent(void* owner) {
    // The cast from void* adjusts nothing, so the caller must have stored a QWidget*, not a
    // pointer to some other base of the object.
    if (owner)
        return static_cast<QWidget*>(owner);
    if (QWidget* active = QApplication::activeWindow())
        return active;
    // The cast to QMainWindow passes over dialogs, popups and other top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

QFont JapaneseFixedFont(int pixelSize) {
    // The search runs on the first call only, so the application object must exist by then, and
    // fonts added later are not considered. The names are in order of preference; a family can be
    // listed under its English or its Japanese name.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* name : {"IPAGothic", "IPAゴシック", "VL Gothic", "Noto Sans Mono CJK JP"}) {
            if (families.contains(QString::fromUtf8(name)))
                return QString::fromUtf8(name);
        }
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    QFont font(family);
    // In pixels, so the glyph grid does not depend on the screen's DPI: at 16 a full-width glyph
    // takes 16 and a half-width one 8, while 15 would need 7.5.
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QFont UiFont(double pointSize) {
    // Wine's metric-compatible Tahoma, where Debian's fonts-wine put it (fontconfig does not
    // list that folder): the log's fixed columns were laid out for Tahoma's widths.
    static const QString family = [] {
        // An installed Tahoma wins. Otherwise the file is loaded for this process alone; a
        // negative id means that failed, and the application's font family is used instead.
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
            return QStringLiteral("Tahoma");
        const int id = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
        const QStringList added = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        return added.isEmpty() ? QApplication::font().family() : added.first();
    }();
    QFont font(family);
    font.setPointSizeF(pointSize);
    return font;
}

bool OpenWithShell(const QUrl& url) {
    if (ShellOpener())
        return ShellOpener()(url);
    return QDesktopServices::openUrl(url);
}

void SetShellOpener(std::function<bool(const QUrl&)> opener) { ShellOpener() = std::move(opener); }

namespace {

// Texts of Qt's file dialog that the shipped translations do not carry.
class MissingQtTexts : public QTranslator {
public:
    // A QTranslator without loaded data counts as empty. This one answers from code, so it has to
    // say that it holds texts.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        // A null string means "not translated here", and Qt goes on to the next translator.
        // Checking the context keeps a common word such as "File" from being replaced elsewhere in
        // the interface.
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 && qstrcmp(context, "QFileIconProvider") != 0)
            return QString();
        static const struct {
            const char* en;
            const char* ja;
        } texts[] = {{"Folder", "フォルダー"}, {"Drive", "ドライブ"}, {"File", "ファイル"},
                     {"%1 File", "%1 ファイル"}, {"Shortcut", "ショートカット"}, {"Alias", "エイリアス"}};
        // Matches the whole source text, placeholder included: "%1 File" gives "%1 ファイル", and Qt
        // fills in the %1 afterwards.
        for (const auto& t : texts)
            if (qstrcmp(source, t.en) == 0)
                return QString::fromUtf8(t.ja);
        return QString();
    }
};

// Kept apart from the value because qgetenv answers an empty array both for an unset variable and
// for one set to nothing.
bool hadLcAll = false;
QByteArray savedLcAll;

} // namespace

void InstallJapaneseLocale() {
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    static QTranslator qtTexts; // both live as long as the application
    static MissingQtTexts missing;
    static bool installed = false;
    // The default locale is set again on each call, but installing the translators twice would
    // only make Qt search them twice.
    if (installed)
        return;
    installed = true;
    if (qtTexts.load(QLocale(QLocale::Japanese), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    // Qt asks the translator installed last first, so this one sees each text before qtTexts and
    // lets through what it does not know. It is installed even if the qtbase file could not be
    // loaded.
    QCoreApplication::installTranslator(&missing);
}

void PrepareJapaneseSystemLocale() {
    // LC_ALL overrides LANG and the single LC_ variables, so changing this one is enough.
    hadLcAll = qEnvironmentVariableIsSet("LC_ALL");
    savedLcAll = qgetenv("LC_ALL");
    qputenv("LC_ALL", "ja_JP.UTF-8");
}

// Relies on the values saved by PrepareJapaneseSystemLocale. An LC_ALL of "C" comes back as "C",
// and one that was not set is removed again, not left empty.
void RestoreLocaleEnvironment() {
    (void)QLocale::system(); // read now, while the environment says Japanese
    if (hadLcAll)
        qputenv("LC_ALL", savedLcAll);
    else
        qunsetenv("LC_ALL");
}

} // namespace platform
