#include "platform/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

namespace platform {

namespace {

constexpr const char* kLanguageKey = "language";

} // namespace

bool ParseLanguage(const QString& code, UiLanguage& out) {
    if (code == "ja")
        out = UiLanguage::Japanese;
    else if (code == "en")
        out = UiLanguage::English;
    else
        return false;
    return true;
}

QString LanguageCode(UiLanguage language) {
    return language == UiLanguage::English ? QStringLiteral("en") : QStringLiteral("ja");
}

QString LanguageSettingsPath() {
    // Read before any application object exists (the command line's language), so by path.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quarlen/quarlen.conf");
}

UiLanguage SavedLanguage() {
    const QSettings settings(LanguageSettingsPath(), QSettings::IniFormat);
    UiLanguage language = UiLanguage::Japanese;
    ParseLanguage(settings.value(kLanguageKey).toString(), language);
    return language;
}

bool SaveLanguage(UiLanguage language) {
    QSettings settings(LanguageSettingsPath(), QSettings::IniFormat);
    settings.setValue(kLanguageKey, LanguageCode(language));
    settings.sync();
    return settings.status() == QSettings::NoError;
}

UiLanguage LanguageOfRun(const QStringList& arguments) {
    UiLanguage language = SavedLanguage();
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--lang" && i + 1 < arguments.size())
            ParseLanguage(arguments[i + 1], language);
        else if (arguments[i].startsWith("--lang="))
            ParseLanguage(arguments[i].mid(7), language);
    }
    return language;
}

bool InstallLanguage(UiLanguage language) {
    if (language == UiLanguage::Japanese)
        return true;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    static QTranslator english; // lives as long as the application
    if (!english.load(QStringLiteral(":/i18n/quarlen_en.qm")))
        return false;
    return QCoreApplication::installTranslator(&english);
}

UiLanguage CurrentLanguage() {
    // The translation says which it is: the English catalogue turns this code into "en".
    UiLanguage language = UiLanguage::Japanese;
    ParseLanguage(QCoreApplication::translate("Language", "ja"), language);
    return language;
}

} // namespace platform
