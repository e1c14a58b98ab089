#pragma once
// The language of the program's texts: Japanese, the source of every text, whatever LANG says;
// or English, a translation the user chooses (the settings dialog, or --lang en for one run).
// What a peer sees, project files and the CSV log's columns are the same in either.
#include <QString>
#include <QStringList>

namespace platform {

enum class UiLanguage { Japanese, English };

// "ja" or "en"; false (out untouched) for anything else.
bool ParseLanguage(const QString& code, UiLanguage& out);
QString LanguageCode(UiLanguage language);

// The settings file the choice is kept in (~/.config/Quarlen/quarlen.conf).
QString LanguageSettingsPath();
UiLanguage SavedLanguage(); // Japanese when nothing (or nothing sound) was saved
bool SaveLanguage(UiLanguage language);

// The language of a run: --lang (or --lang=) among the arguments, else the saved choice. A bad
// --lang value is left to the command line's own check.
UiLanguage LanguageOfRun(const QStringList& arguments);

// Installs the English texts (built into the program) when English, and takes the language as
// the default locale's; Japanese installs nothing. Needs a QCoreApplication; false when the
// English texts could not be loaded.
bool InstallLanguage(UiLanguage language);
// What InstallLanguage took (Japanese before it).
UiLanguage CurrentLanguage();

} // namespace platform
